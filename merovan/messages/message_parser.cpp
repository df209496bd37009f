// ParseMessage: a frame decoded into its field tree by the schema of its class.
#include "merovan/message_parser.h"

#include "merovan/messages/element_parser.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/schema_documents.h"
#include "merovan/messages/schema_text.h"
#include "merovan/messages/text_loss.h"

namespace merovan::messages {

namespace {

constexpr std::uint32_t kHeaderBytes = 10;
constexpr std::uint32_t kFrameHeaderBytes = 12;

std::uint32_t Be16(const BYTE* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }

// The frame's total size. A length field below 4 cannot describe a frame; such a frame is
// taken as its 12-byte header alone.
std::uint32_t FrameSize(const BYTE* frame) {
  const std::uint32_t length = Be16(frame + 4);
  return length < 4 ? kFrameHeaderBytes : length + 8;
}

PARSEDFIELD* MakeDump(const BYTE* data, std::uint32_t size) {
  PARSEDFIELD* f = NewField();
  if (f == nullptr) return nullptr;
  SetFieldName(f, u"Data");
  f->kind = FIELD_DUMP;
  f->size = size;
  f->data = const_cast<BYTE*>(data);
  f->value.pbData = f->data;
  return f;
}

void AppendChain(PARSEDMESSAGE* msg, PARSEDFIELD* after, PARSEDFIELD* chain) {
  if (chain == nullptr) return;
  if (after == nullptr) {
    msg->fields = chain;
    return;
  }
  after->next = chain;
  chain->prev = after;
}

HRESULT ParseFrame(const BYTE* frame, PARSEDMESSAGE* msg, TextLoss* loss) {
  const std::uint8_t code = frame[8];
  const std::uint8_t classByte = frame[9];
  HRESULT hr = S_OK;
  IXMLDOMDocument2Ptr doc = DocumentForClass(classByte, &hr);
  if (!doc) return FAILED(hr) ? hr : E_FAIL;
  auto cache = SchemaCache::Of(*doc.data());
  const std::uint32_t total = FrameSize(frame);
  const ParseContext ctx{frame + total, loss};

  PARSEDFIELD* last = nullptr;
  if (const pugi::xml_node header = cache->HeaderMessage()) {
    PARSEDFIELD* h = NewField();
    PARSEDFIELD* user = NewField();
    if (h == nullptr || user == nullptr) {
      FreeField(h);
      FreeField(user);
      return E_OUTOFMEMORY;
    }
    SetFieldName(h, u"Header");
    h->kind = FIELD_FIELDLIST;
    h->size = kHeaderBytes;
    h->data = const_cast<BYTE*>(frame);
    h->value.pChildren =
        WalkFields(ctx, *cache->Fields(header), 0, false, frame, kHeaderBytes, h);
    SetFieldName(user, u"User_Defined");
    user->kind = FIELD_U16;
    user->size = 2;
    user->data = const_cast<BYTE*>(frame + kHeaderBytes);
    user->value.dwValue = Be16(frame + kHeaderBytes);
    h->next = user;
    user->prev = h;
    msg->fields = h;
    last = user;
  }

  // The message name, as GetMessageName gives it.
  const pugi::xml_node message = cache->MessageFor(classByte, code);
  CopyUnits(message ? CutUtf16(message.attribute("name").value(), kFieldNameUnits - 1)
                    : std::u16string(u"Unknown"),
            msg->name, kFieldNameUnits);
  const BYTE* payload = frame + kFrameHeaderBytes;
  const std::uint32_t left = total - kFrameHeaderBytes;
  if (!message) {
    if (left > 0) AppendChain(msg, last, MakeDump(payload, left));
    return S_OK;
  }
  // The message's fields end where the frame ends, as far as an instance text knows.
  std::uint64_t used = 0;
  PARSEDFIELD* fields =
      WalkFields(ctx, *cache->Fields(message), 0, false, payload, left, nullptr, &used, false);
  // Bytes past the message's fields are kept as a dump named "Data", as those of a frame of an
  // unknown message are, so that the tree holds every byte of the frame.
  if (used < left) {
    if (PARSEDFIELD* extra = MakeDump(payload + used, static_cast<std::uint32_t>(left - used))) {
      PARSEDFIELD* tail = fields;
      while (tail != nullptr && tail->next != nullptr) tail = tail->next;
      if (tail == nullptr) {
        fields = extra;
      } else {
        tail->next = extra;
        extra->prev = tail;
      }
    }
  }
  AppendChain(msg, last, fields);
  return S_OK;
}

}  // namespace

}  // namespace merovan::messages

namespace merovan::messages {

HRESULT ParseMessageNotingLoss(const limp_msg* frame, PARSEDMESSAGE* msg, TextLoss* loss) {
  if (frame == nullptr || msg == nullptr) return E_INVALIDARG;
  msg->fields = nullptr;
  msg->frame = const_cast<limp_msg*>(frame);
  msg->options = 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(frame);
  if (msg->frameKind == kFrameKindRawBlock) {
    CopyUnits(u"Trash", msg->name, kFieldNameUnits);
    msg->fields = MakeDump(bytes + 2, Be16(bytes));
    return S_OK;
  }
  try {
    return ParseFrame(bytes, msg, loss);
  } catch (const XMLEngineError& e) {
    // A schema whose texts break a query: what was decoded so far stays.
    return e.Error();
  }
}

}  // namespace merovan::messages

HRESULT ParseMessage(const limp_msg* frame, PARSEDMESSAGE* msg) {
  return merovan::messages::ParseMessageNotingLoss(frame, msg, nullptr);
}
