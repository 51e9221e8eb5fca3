// Both directions of message bytes, for code that uses the two together.

#ifndef CHANNEL_CODEC_BYTE_STREAMS_H_
#define CHANNEL_CODEC_BYTE_STREAMS_H_

#include "channel_codec/byte_stream_reader.h"
#include "channel_codec/byte_stream_writer.h"

#endif  // CHANNEL_CODEC_BYTE_STREAMS_H_
