// Decoding frames by the XML message schemas.
//
// The built-in schema is supplied by the host program as its resource "MESSAGES.XML" of type
// "XML" (merovan_embed_resource in EmbedResource.cmake links it into a program): UTF-8 text
// after a 3-byte byte order mark. It is registered under protocol ids 0 to 5. Frames of other
// classes find their schema among the *.xml files of the program's directory, the current
// directory and the installed schema directory (/usr/share/merovan for an install under /usr).
#pragma once

#include "merovan/api.h"
#include "merovan/hresult.h"
#include "merovan/parsed_message.h"

// Starts the protocol registry and registers the built-in schema; only the first successful
// call does work.
MEROVAN_API HRESULT InitMessageParser();

// Decodes frame into msg, which the caller has zeroed (and may have given frameKind 2 for a
// raw block). The field tree points into frame, which must outlive it; release the tree with
// FreeFieldList(msg->fields), or with DestroyMessage when the frame is a malloc block that
// should go with it.
//
// The frame's own length field says how many bytes it has (length + 8; a raw block's first two
// bytes say the same of the block): the function takes no buffer length and reads that many.
// Hand it only frames whose length is true, such as those the receive path delivers; for bytes
// from elsewhere, check first that limp_len(frame) does not exceed the bytes you hold.
MEROVAN_API HRESULT ParseMessage(const limp_msg* frame, PARSEDMESSAGE* msg);
