// Field text and values of parsed messages, and the names and descriptions that the schema
// gives messages and fields. Buffer sizes are in bytes; texts are null-terminated UTF-16 cut to
// fit. Failures are reported only through the HRESULT.
#pragma once

#include <cstdint>

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/parsed_message.h"

MEROVAN_API HRESULT GetFieldText(PARSEDFIELD* field, char16_t* out, std::uint32_t size);
MEROVAN_API HRESULT GetFieldValue(PARSEDFIELD* field, void* buffer, int* size);
MEROVAN_API HRESULT GetMessageFieldValue(PARSEDMESSAGE* msg, const char16_t* name, void* buffer,
                                         int capacity);
MEROVAN_API HRESULT GetFieldTextByName(const PARSEDMESSAGE* msg, const char16_t* name,
                                       char16_t* out, int size);
MEROVAN_API HRESULT GetFieldTextByName(PARSEDMESSAGE* msg, const char16_t* name, char16_t* out,
                                       int size);
MEROVAN_API HRESULT GetFieldDescription(int protocol, PARSEDFIELD* field, char16_t* out, int size);
MEROVAN_API HRESULT GetMessageName(PARSEDMESSAGE* msg, char16_t* out, int size);
MEROVAN_API HRESULT GetMessageDescription(PARSEDMESSAGE* msg, char16_t* out, int size);
