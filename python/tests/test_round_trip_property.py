"""Round trips over generated field values of the sample schema's Device_Settings message: the
values set on a message come back from the frame it composes to, and from its instance text.

Each field's values are generated from what the decoded field says of itself (format, size,
bit width, enumeration entries), so the property covers every settable field of the message.
Seeded (derandomize), so a run is reproducible.
"""
import ipaddress

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import merovan

TEMPLATE = merovan.new("Device_Settings")
# Characters of Windows-1252 that its texts hold as themselves (no zero byte, which ends one).
CODE_PAGE = st.characters(min_codepoint=1, max_codepoint=0xFF).filter(
    lambda c: not 0x80 <= ord(c) <= 0x9F)

# Fields not generated: the header (the frame's own bytes), the derived text, and the selector
# and count fields, whose changes rearrange the message (covered by their own strategies below).
SKIPPED = {"Header", "Summary", "Pad", "Payload_Kind", "Payload_Value", "Channel_Count"}


def strategy(field):
    kind, size, bits = field.kind, field.size, field.bit_size
    width = bits if bits and kind != "bcd" else {"u8": 8, "s8": 8, "u16": 16, "s16": 16,
                                                  "u32": 32, "s32": 32, "enum": 8 * min(size, 4),
                                                  "boolean": 8}.get(kind)
    if kind in ("u8", "u16", "u32"):
        return st.integers(0, 2 ** width - 1)
    if kind in ("s8", "s16", "s32"):
        return st.integers(-(2 ** (width - 1)), 2 ** (width - 1) - 1)
    if kind == "enum":
        return st.one_of(st.integers(0, 2 ** width - 1), st.sampled_from(sorted(field.choices)))
    if kind == "boolean":
        return st.booleans()
    if kind in ("string", "date"):
        return st.text(CODE_PAGE, max_size=size)
    if kind == "dump":
        return st.binary(min_size=size, max_size=size)
    if kind == "bcd":
        digits = st.text("0123456789", min_size=2 * size, max_size=2 * size)
        pattern = field.text.strip('"')
        if "-" in pattern:                                # the sample's YYYY-YYYY
            return digits.map(lambda d: d[:4] + "-" + d[4:])
        return digits
    if kind == "ipaddress":
        return st.ip_addresses(v=4).map(str)
    if kind == "macaddress":
        return st.binary(min_size=6, max_size=6).map(lambda b: ":".join(f"{x:02X}" for x in b))
    raise AssertionError(f"no strategy for {field.path} ({kind})")


def leaves(field):
    if field.kind == "fieldlist":
        for member in field:
            yield from leaves(member)
    else:
        yield field


def expected(field, value):
    """What reading the field back gives for a value that was set."""
    if field.kind == "enum":
        return value if isinstance(value, int) else field.choices[value]
    return value


def read(field):
    return field.number if field.kind == "enum" else field.value


@st.composite
def settings_values(draw):
    values = {}
    for top in TEMPLATE.fields:
        if top.name in SKIPPED:
            continue
        for field in leaves(top):
            if field.kind in ("padding", "derived"):
                continue
            values[field.path] = draw(strategy(field))
    kind = draw(st.sampled_from([1, 2, 3]))               # text, number, raw bytes
    case = {1: ("Payload_Text", st.text(CODE_PAGE, max_size=4)),
            2: ("Payload_Value", st.integers(0, 2 ** 32 - 1)),
            3: ("Payload_Raw", st.binary(min_size=4, max_size=4))}[kind]
    return values, kind, case[0], draw(case[1])


@settings(max_examples=150, derandomize=True, database=None, deadline=None,
          suppress_health_check=[HealthCheck.too_slow])
@given(settings_values())
def test_generated_values_come_back_from_the_frame_and_the_instance(generated):
    values, kind, case_path, case_value = generated
    msg = TEMPLATE.copy()
    msg["Payload_Kind"] = kind
    msg.update(values)
    msg[case_path] = case_value
    for source in (merovan.parse(msg.to_frame()), merovan.from_instance(msg.to_instance())):
        for path, value in values.items():
            field = source.field(path)
            assert read(field) == expected(field, value), path
        assert source[case_path] == case_value
        assert source.frame == msg.frame


def test_addresses_accept_ipaddress_objects():
    msg = TEMPLATE.copy()
    msg["Address"] = ipaddress.IPv4Address("10.9.8.7")
    assert msg["Address"] == "10.9.8.7"
