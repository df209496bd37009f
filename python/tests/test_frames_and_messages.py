"""Frames, and messages decoded, changed and composed by the library's schema engine."""
import pytest

import merovan

# The version reply of the merovan command's decode test: channel 1 and the controller loaded.
VERSION_REPLY = (
    "21 00 02 FF 00 37 7E 29 06 00 00 00 01 56 31 2E 30 30 00 00 00 00 00 00 00 00 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 56 33 2E 31 30 00 00 00 00 00 00"
    " 00 00 00 00 00")


# --- Frames ------------------------------------------------------------------------------------

@pytest.mark.parametrize("data, why", [
    (bytes.fromhex("210002FF00047E5C0800"), "at least 12 bytes"),
    (bytes.fromhex("220002FF00047E5C08000000"), "marker"),
    (bytes.fromhex("210002FF00047E5D08000000"), "checksum"),
    (bytes.fromhex("210002FF00057E5B08000000"), "length field"),
])
def test_frame_refuses_bytes_that_are_no_frame(data, why):
    with pytest.raises(merovan.FrameError, match=why) as caught:
        merovan.Frame(data)
    assert isinstance(caught.value, ValueError)
    assert caught.value.hresult is None


def test_frame_build_and_complete_fill_in_markers_length_and_checksum():
    query = merovan.Frame.build(0, 8)
    assert bytes(query) == bytes.fromhex("210002FF00047E5C08000000")
    assert merovan.Frame.from_hex("21 00 02 FF 00 00 7E 00 08 00 00 00", complete=True) == query
    reset = merovan.Frame.build(0, 5, b"\x00", user_defined=0x1234)
    assert reset.hex() == "21 00 02 FF 00 05 7E 5B 05 00 12 34 00"
    assert (reset.msg_class, reset.code, reset.user_defined, reset.payload) == (0, 5, 0x1234, b"\x00")
    assert merovan.Frame(bytes(reset)) == reset


# --- Decoding ----------------------------------------------------------------------------------

def test_parse_gives_values_texts_offsets_and_sizes():
    msg = merovan.parse(merovan.Frame.from_hex(VERSION_REPLY))
    assert (msg.name, msg.msg_class, msg.code) == ("Version_Reply", 0, 6)
    assert msg["Header.Code"] == "Version_Reply" and msg.field("Header.Code").number == 6
    # Unions take the case their selector names: channel 2 has nothing loaded.
    assert msg.to_dict()["Channel_1_Version"] == "V1.00"
    assert "Channel_2_Version" not in msg and msg["Channel_2_Empty"] is None
    assert msg["Channel_2_Loaded"] is False
    version = msg.field("Merovan_Controller_Version")
    assert (version.kind, version.offset, version.size) == ("string", 47, 16)
    assert version.text == '"V3.10"' and version.value == "V3.10"
    assert version.raw == b"V3.10" + bytes(11)
    assert msg.field("Channel_1_Loaded").text == "Loaded"
    assert msg.description.startswith("The versions of the device's software")
    assert "Merovan_Controller_Version = \"V3.10\"" in str(msg)


def test_values_of_every_decoded_format():
    msg = merovan.new("Device_Settings")
    values = msg.to_dict()
    assert values["Flags"] == {"Mode": "Idle", "Reserved_Bits": 0, "Verbose": False, "Level": 10}
    assert msg.field("Flags.Reserved_Bits").hidden       # bits without a format
    assert values["Thresholds"] == [100, 100, 100]
    assert values["Channels"] == [{"Channel_Id": 1, "Channel_Gain": 50}] * 2
    assert (values["Address"], values["Mac"], values["Part_Number"]) == (
        "192.168.40.2", "00:0A:35:00:00:01", "0000-0000")
    assert values["Key"] == bytes(8) and values["Pad"] is None
    assert values["Summary"] == "2 channels, level 10"
    mode = msg.field("Flags.Mode")
    assert (mode.bit_size, mode.choices) == (4, {"Idle": 0, "Running": 1})
    assert [f.path for f in msg.field("Channels")] == ["Channels[0]", "Channels[1]"]
    assert msg.field("Link").description == "State of the network link."


@pytest.mark.parametrize("frame", [
    "21 00 02 FF 00 04 7E 5C 77 00 00 00",              # a code no message of class 0 has
    "21 00 02 FF 00 08 7E 58 77 00 00 00 DE AD BE EF",
])
def test_a_code_without_a_message_decodes_as_unknown(frame):
    msg = merovan.parse(merovan.Frame.from_hex(frame))
    assert msg.name == "Unknown"
    assert msg.get("Data", b"") == bytes.fromhex(frame.replace(" ", ""))[12:]


def test_a_class_without_a_schema_is_a_schema_error():
    with pytest.raises(merovan.SchemaError) as caught:
        merovan.parse(merovan.Frame.build(0xEE, 1))
    assert caught.value.hresult == 0x80004005


# --- Changing and composing --------------------------------------------------------------------

def test_parse_modify_compose_writes_the_values_into_the_frame():
    msg = merovan.new("Device_Settings")
    msg["Timeout"] = 0x01020304
    msg["Flags.Mode"] = "Running"
    msg.update({"Label": "bench-7", "Address": "10.1.2.3", "Thresholds[1]": 7,
                "Channels[1].Channel_Gain": 9, "Location": {"Row": 4, "Column": 5}},
               Trim=-2, Mac="AA:BB:CC:DD:EE:FF", Part_Number="1234-5678", Key=bytes(range(8)))
    frame = msg.to_frame()
    data = bytes(frame)

    def at(path):
        field = msg.field(path)
        return data[field.offset:field.offset + field.size]

    assert at("Timeout") == bytes([1, 2, 3, 4])
    assert at("Trim") == b"\xff\xfe"
    assert at("Label") == b"bench-7" + bytes(5)
    assert at("Address") == bytes([10, 1, 2, 3])
    assert at("Mac") == bytes.fromhex("AABBCCDDEEFF")
    assert at("Part_Number") == bytes.fromhex("12345678")
    assert at("Thresholds") == bytes.fromhex("0064 0007 0064")
    assert data[12] >> 4 == 1  # the bitfield's first member is its high nibble
    again = merovan.parse(frame)
    assert again.to_dict() == msg.to_dict()
    assert again["Flags.Mode"] == "Running" and again["Channels[1].Channel_Gain"] == 9
    assert again["Summary"] == "2 channels, level 10"


def test_a_selector_change_picks_the_union_case_and_stale_views_say_so():
    msg = merovan.new("Device_Settings")
    value = msg.field("Payload_Value")
    timeout = msg.field("Timeout")
    msg["Timeout"] = 5
    assert timeout.value == 5 and value.value == 0      # views follow their field
    msg["Payload_Kind"] = 1
    assert msg["Payload_Text"] == "" and "Payload_Value" not in msg
    with pytest.raises(merovan.FieldNotFound):
        value.value
    msg["Payload_Text"] = "abcd"
    assert merovan.parse(msg.to_frame())["Payload_Text"] == "abcd"


@pytest.mark.parametrize("path, value, error", [
    ("Retries", 256, merovan.FieldValueError),
    ("Bias", -129, merovan.FieldValueError),
    ("Flags.Mode", 16, merovan.FieldValueError),        # a 4-bit member
    ("Flags.Mode", "Paused", merovan.FieldValueError),
    ("Timeout", "1000", merovan.FieldValueError),
    ("Label", "thirteen char", merovan.FieldValueError),
    ("Label", "\u20ac\u4e2d", merovan.FieldValueError),  # outside Windows-1252
    ("Key", b"short", merovan.FieldValueError),
    ("Part_Number", "12345678", merovan.FieldValueError),
    ("Mac", "AA:BB:CC:DD:EE", merovan.FieldValueError),
    ("Address", "10.1.2", merovan.FieldValueError),
    ("Summary", "text", merovan.FieldValueError),
    ("Pad", b"\x00\x00", merovan.FieldValueError),
    ("Thresholds", [1, 2], merovan.FieldValueError),
    ("Location", {"Row": 1, "Height": 2}, merovan.FieldNotFound),
    ("Missing", 1, merovan.FieldNotFound),
    ("Thresholds[3]", 1, merovan.FieldNotFound),
    ("Timeout.Low", 1, merovan.FieldNotFound),
])
def test_a_value_that_does_not_fit_changes_nothing(path, value, error):
    msg = merovan.new("Device_Settings")
    before = msg.frame
    with pytest.raises(error):
        msg.update({"Retries": 9, path: value})
    assert msg.frame == before and msg["Retries"] == 3


def test_fields_the_library_cannot_encode_fail_composition():
    status = merovan.parse(merovan.Frame.build(5, 1, bytes(86)))
    assert status.name == "Device_Status" and status["Counter"] is None
    with pytest.raises(merovan.SchemaError) as caught:
        status.to_frame()
    assert caught.value.hresult == 0x80004001
    with pytest.raises(merovan.FieldValueError):
        status["Counter"] = 1


# --- Instances and new messages ----------------------------------------------------------------

def test_instance_text_round_trip():
    msg = merovan.new("device_settings")              # any letter case
    msg.update(Timeout=250, Label="x<y&z", Link="Testing")
    text = msg.to_instance()
    assert text.startswith('<message name="Device_Settings">') and text.endswith("</message>\n")
    again = merovan.from_instance(text)
    assert again.frame == msg.frame
    assert again["Label"] == "x<y&z"


@pytest.mark.parametrize("call, hresult, last_error", [
    (lambda: merovan.new("No_Such_Message"), 0x8044000E, 14),
    (lambda: merovan.from_instance('<message name="No_Such_Message"/>'), 0x80004005, 14),
    (lambda: merovan.from_instance("not xml"), 0x80004005, 0),
])
def test_unknown_messages_and_bad_instances_are_schema_errors(call, hresult, last_error):
    with pytest.raises(merovan.SchemaError) as caught:
        call()
    assert (caught.value.hresult, caught.value.last_error) == (hresult, last_error)
    if last_error:
        assert caught.value.text == ("The message parser could not find a message of the type "
                                     "you requested")
        assert str(caught.value).endswith(caught.value.text)


# --- Schemas -----------------------------------------------------------------------------------

METER = """<messages>
  <message name="Header">
    <field name="Start" size="8" format="dump"/>
    <field name="Code" size="1" format="union:Class">
      <entry value="default"><field name="Code" size="1" format="u8"/></entry>
    </field>
    <field name="Class" size="1" format="u8"/>
  </message>
  <message name="Meter_Reading">
    <header><class>0x{cls:02X}</class><code>0x01</code></header>
    <field name="Reading" size="2" format="u16:%u {unit}"/>
  </message>
</messages>"""


def test_registered_schemas_decode_their_classes_and_keep_them_until_replaced():
    first = merovan.SchemaDocument.parse(METER.format(cls=0x43, unit="Wh"))
    assert first.messages == ["Header", "Meter_Reading"] and first.classes == [0x43]
    assert merovan.register_schema(first) == [0x43]
    reading = merovan.Frame.build(0x43, 1, b"\x04\xd2")
    assert merovan.parse(reading).field("Reading").text == "1234 Wh"
    second = merovan.SchemaDocument.parse(METER.format(cls=0x43, unit="kWh"))
    with pytest.raises(merovan.SchemaError, match="0x43"):
        merovan.register_schema(second)
    with pytest.raises(merovan.SchemaError, match="0x05"):
        merovan.register_schema(second, classes=5)     # the built-in schema's class
    merovan.register_schema(second, replace=True)
    assert merovan.parse(reading).field("Reading").text == "1234 kWh"
    assert merovan.new("meter_reading")["Reading"] == 0


def test_a_schema_file_that_is_not_xml_is_a_schema_error(workdir):
    (workdir / "broken.xml").write_text("<messages><message name=")
    with pytest.raises(merovan.SchemaError) as caught:
        merovan.SchemaDocument.open(str(workdir / "broken.xml"))
    assert caught.value.last_error == 16
