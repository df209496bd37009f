// ConvertMessage: frames, field trees and instance texts turned into one another by chaining
// the parser, the instance writer, the instance reader and the composer.
#include "merovan/message_convert.h"

#include <cstring>
#include <vector>

#include "merovan/message_compose.h"
#include "merovan/message_instance.h"
#include "merovan/message_parser.h"
#include "merovan/messages/field_alloc.h"
#include "merovan/platform/errorinfo.h"

namespace {

// The most a composed message may hold.
constexpr int kComposeBytes = 8192;

}  // namespace

HRESULT ConvertMessage(PARSEDMESSAGE* const msg, limp_msg** frame) {
  if (msg == nullptr || frame == nullptr) return E_INVALIDARG;
  BYTE composed[kComposeBytes];
  int size = kComposeBytes;
  if (const HRESULT hr = ComposeFields(msg->fields, composed, &size); FAILED(hr)) return hr;
  // The composed bytes must hold at least a frame header to become a frame.
  if (static_cast<std::size_t>(size) < kLimpHeaderSize) return E_INVALIDARG;
  limp_msg* block = merovan::messages::AllocateMessageFrame(static_cast<std::size_t>(size));
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memcpy(block, composed, static_cast<std::size_t>(size));
  limp_build(block, &block->hdr, limp_payload(block), static_cast<std::size_t>(size) - kLimpHeaderSize);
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
  if (frame == nullptr || text == nullptr) return E_INVALIDARG;
  PARSEDMESSAGE msg{};
  HRESULT hr = ParseMessage(frame, &msg);
  if (SUCCEEDED(hr)) {
    DWORD size = 0;
    hr = CreateMessageXMLInstance(&msg, nullptr, &size);
    if (SUCCEEDED(hr)) {
      std::vector<char16_t> buffer(size / sizeof(char16_t) + 1, u'\0');
      DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
      hr = CreateMessageXMLInstance(&msg, buffer.data(), &capacity);
      if (SUCCEEDED(hr)) {
        BSTR copy = merovan::platform::alloc_string(buffer.data());
        if (copy == nullptr) {
          hr = E_OUTOFMEMORY;
        } else {
          *text = copy;
        }
      }
    }
  }
  FreeFieldList(msg.fields);  // the frame stays the caller's
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT ConvertMessage(const limp_msg* frame, PARSEDMESSAGE* msg) { return ParseMessage(frame, msg); }
