// ConvertMessage: frames, field trees and instance texts turned into one another by chaining
// the parser, the instance writer, the instance reader and the composer.
#include "merovan/message_convert.h"

#include <cstring>
#include <vector>

#include "merovan/message_compose.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/messages/composer.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/messages/instance_writer.h"
#include "merovan/messages/text_loss.h"
#include "merovan/link/wide_text.h"
#include "merovan/platform/debugout.h"
#include "merovan/platform/errorinfo.h"

namespace {

// The most a composed message may hold.
constexpr std::size_t kComposeBytes = 8192;

}  // namespace

HRESULT ConvertMessage(PARSEDMESSAGE* const msg, limp_msg** frame) {
  if (msg == nullptr || frame == nullptr) return E_INVALIDARG;
  // The working buffer of ComposeFields; only the bytes the composition uses are zeroed.
  BYTE composed[kComposeBytes];
  std::size_t size = 0;
  if (const HRESULT hr = merovan::messages::Compose(msg->fields, composed, kComposeBytes, &size);
      FAILED(hr)) {
    return hr;
  }
  // The composed bytes must hold at least a frame header to become a frame.
  if (size < kLimpHeaderSize) return E_INVALIDARG;
  limp_msg* block = merovan::messages::AllocateMessageFrame(size);
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memcpy(block, composed, size);
  limp_build(block, &block->hdr, limp_payload(block), size - kLimpHeaderSize);
  *frame = block;
  return S_OK;
}

HRESULT ConvertMessage(const char16_t* text, limp_msg** frame) {
  if (text == nullptr || frame == nullptr) return E_INVALIDARG;
  PARSEDMESSAGE msg{};
  HRESULT hr = CreateMerovanBinaryMessage(text, &msg);
  if (SUCCEEDED(hr)) hr = ConvertMessage(&msg, frame);
  DestroyMessage(&msg);
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT ConvertMessage(const limp_msg* frame, BSTR* text) {
  using merovan::messages::TextLoss;
  if (frame == nullptr || text == nullptr) return E_INVALIDARG;
  PARSEDMESSAGE msg{};
  TextLoss loss;
  HRESULT hr = merovan::messages::ParseMessageNotingLoss(frame, &msg, &loss);
  if (SUCCEEDED(hr)) {
    // The text is written in one pass, as the size query and the write would give it.
    std::u16string instance;
    instance.reserve(4096);
    merovan::messages::TextSink sink(&instance);
    hr = merovan::messages::WriteInstance(msg, sink, &loss);
    if (SUCCEEDED(hr) && loss.lost) {
      // A text that would read back as other bytes is no conversion of the frame.
      merovan::platform::debug_output("Field " + merovan::link::utf16_to_utf8(loss.field) +
                                      ": " + loss.why + "; the message has no instance text that "
                                      "gives its bytes back\n");
      hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
      BSTR copy = merovan::platform::alloc_string(instance);
      if (copy == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        *text = copy;
      }
    }
  }
  FreeFieldList(msg.fields);  // the frame stays the caller's
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT ConvertMessage(const limp_msg* frame, PARSEDMESSAGE* msg) { return ParseMessage(frame, msg); }
