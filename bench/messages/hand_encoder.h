// The reference of the composition benchmark: an encoder written by hand for the sample
// schema's Device_Settings message. Like ConvertMessage it takes the message's field tree (as
// ParseMessage builds it, with a number payload and two or more channels) and returns its
// frame in a malloc block; it walks the records in their known order.
#pragma once

#include "merovan/frame.h"
#include "merovan/parsed_message.h"

namespace merovan::bench {

limp_msg* HandEncodeDeviceSettings(const PARSEDFIELD* fields);

}  // namespace merovan::bench
