// Conversions between the three forms of a message: a frame, a field tree and an instance text.
// Frames returned are malloc blocks that the library records as its own: release one with
// FreeMessage or DestroyMessage once it is a message's frame, or with free(). Texts returned
// are released with SysFreeString. Every overload leaves its output untouched on failure.
#pragma once

#include "merovan/api.h"
#include "merovan/bstr.h"
#include "merovan/frame.h"
#include "merovan/hresult.h"
#include "merovan/parsed_message.h"

// Instance text to frame: CreateMerovanBinaryMessage, then the tree to a frame.
MEROVAN_API HRESULT ConvertMessage(const char16_t* text, limp_msg** frame);

// Frame to instance text: ParseMessage, then CreateMessageXMLInstance. The frame's length field
// must be true (see ParseMessage).
MEROVAN_API HRESULT ConvertMessage(const limp_msg* frame, BSTR* text);

// Frame to field tree: exactly ParseMessage.
MEROVAN_API HRESULT ConvertMessage(const limp_msg* frame, PARSEDMESSAGE* msg);

// Field tree to frame: the fields composed (at most 8192 bytes, else E_OUTOFMEMORY), the
// frame's markers, length and checksum set; class, code and User_Defined come from the
// composed Header and User_Defined fields. A tree that composes to fewer than the 12 bytes of
// a frame header gives E_INVALIDARG (0x80070057).
MEROVAN_API HRESULT ConvertMessage(PARSEDMESSAGE* const msg, limp_msg** frame);
