// Instance texts: the XML text form of one message, one element per field holding its value as
// text.
//
//   <message name="Reset">
//     <Header> <Class value="0x00"/> ... </Header>
//     <User_Defined value="0x0001"/>
//     <Mode value="0x01"/>
//   </message>
//
// A field list is an element holding its members' elements; an array an element with a
// count attribute holding index elements 0, 1, ...; a variable list the same, its count
// naming the count field and an index "Template" standing for any missing index; a union an
// element with a switch attribute holding case elements ("3 (Three)", "3", "0x03" or
// "default").
//
// Buffer sizes are in bytes. The writers append to the text already in a buffer, cut to its
// size; called with a null buffer they add the text's length in bytes (terminator not counted)
// to *size and write nothing, so a caller sets *size to 0, asks, and allocates *size plus 2.
#pragma once

#include "merovan/api.h"
#include "merovan/bstr.h"
#include "merovan/hresult.h"
#include "merovan/interface_record.h"
#include "merovan/parsed_message.h"

// The instance text of a parsed or built message (the buffer is emptied first). A field whose
// text cannot be rendered (u64, s64, float, unknown formats) ends the writing of its list; at
// the top level its failure is the result, after the closing line. E_INVALIDARG for a null
// msg or size.
MEROVAN_API HRESULT CreateMessageXMLInstance(PARSEDMESSAGE* msg, char16_t* buffer, DWORD* size);

// The instance text of a new message of that name (found in any letter case) holding every
// field's schema default, with a User_Defined element that carries intf's send counter when
// intf is given. *out receives a string the caller releases with SysFreeString. An unknown
// name gives 0x8044000E (library error 14, recorded for intf).
MEROVAN_API HRESULT CreateMerovanMessage(tagMVINTF* intf, const char16_t* name, BSTR* out);

// The default instance text of the schema message of exactly that name, appended to buffer
// (emptied first unless name is "Header", which writes the header fields alone). Non-zero
// when every field could be written; 0 otherwise, also for an unknown name (library error 14)
// or a message without fields.
MEROVAN_API int InstantiateMessageSchema(const char16_t* name, char16_t* buffer, DWORD* size);

// Reads an instance text into msg (zeroed first): records that ComposeFields turns into frame
// bytes. msg->frame stays null; release the tree with FreeFieldList(msg->fields) or
// DestroyMessage. E_FAIL when the text is not XML or names no schema message (library error
// 14), E_NOTIMPL when it has no root `message`, E_OUTOFMEMORY when a field or count needs
// more than a frame's 8192 bytes. Fields that cannot be built (u64, s64, float, ipv6address,
// unknown formats, enumeration names that resolve to nothing, variable lists without a count
// or elements) are left out.
MEROVAN_API HRESULT CreateMerovanBinaryMessage(const char16_t* text, PARSEDMESSAGE* msg);
