// The two references of the parse benchmark: a decoder written by hand for Device_Status that
// builds the same tree as ParseMessage, and a decoder that runs the schema queries for every
// field through the XML access layer.
#pragma once

#include "merovan/parsed_message.h"

namespace merovan::bench {

// Device_Status frames of the sample schema only.
PARSEDFIELD* HandDecodeDeviceStatus(const limp_msg* frame);

// Any frame whose class has a registered schema.
PARSEDFIELD* NaiveDecode(const limp_msg* frame);

}  // namespace merovan::bench
