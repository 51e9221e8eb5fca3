// Throughput of the standard value encoding, beside a plain copy of the same
// bytes into a fresh vector (the physical limit) and the same data through
// msgpack-c into and out of its own object form.
//
// Every row of one data set counts the same bytes processed (the size of our
// encoding), so their bytes per second compare as data per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "base/testing/log_capture.h"
#include "channel_codec/byte_stream_reader.h"
#include "channel_codec/byte_stream_writer.h"
#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/testing/test_messages.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr size_t kMiB = 1024 * 1024;

// The generator has a constant seed, and the standard fixes the output of std::mt19937, so each
// run measures the same bytes. The cast keeps the low 8 bits of each draw.
EncodableValue MakeByteArray() {
  std::mt19937 random(1);
  std::vector<uint8_t> bytes(kMiB);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return EncodableValue(std::move(bytes));
}

EncodableValue MakeFloatArray() {
  std::mt19937 random(2);
  std::uniform_real_distribution<double> numbers(-1e6, 1e6);
  // 1 MiB of payload is 1048576 / 8 = 131072 elements.
  std::vector<double> elements(kMiB / sizeof(double));
  for (double& element : elements) element = numbers(random);
  return EncodableValue(std::move(elements));
}

EncodableValue MakeStringMap() {
  EncodableMap map;
  char key[16];
  for (int32_t i = 0; i < 10000; ++i) {
    // The prefix and five digits take 9 characters, 10 with the terminator, so they fit the
    // buffer. Zero padding makes text order equal to number order, so the keys are produced in
    // ascending order.
    std::snprintf(key, sizeof(key), "key:%05d", static_cast<int>(i));
    map.emplace(EncodableValue(std::string(key)), EncodableValue(i * 7));
  }
  return EncodableValue(std::move(map));
}

EncodableValue MakeMixedList() {
  EncodableList list;
  for (int32_t i = 0; i < 10000; ++i) {
    // The kinds take turns, so neighbouring items differ in type and a reader cannot settle into
    // one branch.
    switch (i % 6) {
      case 0:
        list.emplace_back(i);
        break;
      case 1:
        list.emplace_back(std::string("item ") + std::to_string(i));
        break;
      case 2:
        list.emplace_back(i * 0.25);
        break;
      case 3:
        // Here i runs 3, 9, 15, 21 and so on, and i % 4 gives 3, 1, 3, 1, so the flags alternate
        // with false first.
        list.emplace_back(i % 4 == 1);
        break;
      case 4:
        list.emplace_back();
        break;
      default:
        // The smallest i here is 5, and 5 << 33 is 42949672960, so these numbers need more than 32
        // bits. The widening must come before the shift, because an int32_t cannot be shifted by
        // 33.
        list.emplace_back(int64_t{i} << 33);
        break;
    }
  }
  return EncodableValue(std::move(list));
}

// The same data as a msgpack object: arrays of numbers as msgpack arrays,
// byte arrays as bin, maps as maps.
msgpack::object ToMsgpack(const EncodableValue& value, msgpack::zone& zone) {
  msgpack::object object;
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    object.type = msgpack::type::ARRAY;
    object.via.array.size = static_cast<uint32_t>(list->size());
    // The children live in the zone, not in the returned object, which only points at them. The
    // zone must therefore outlive the object and its copies.
    object.via.array.ptr =
        static_cast<msgpack::object*>(zone.allocate_align(sizeof(msgpack::object) * list->size()));
    for (size_t i = 0; i < list->size(); ++i) {
      object.via.array.ptr[i] = ToMsgpack((*list)[i], zone);
    }
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    object.type = msgpack::type::MAP;
    object.via.map.size = static_cast<uint32_t>(map->size());
    object.via.map.ptr = static_cast<msgpack::object_kv*>(
        zone.allocate_align(sizeof(msgpack::object_kv) * map->size()));
    size_t i = 0;
    for (const auto& [key, entry] : *map) {
      object.via.map.ptr[i].key = ToMsgpack(key, zone);
      object.via.map.ptr[i].val = ToMsgpack(entry, zone);
      ++i;
    }
  } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
    // The vector made here dies at the end of the statement. Passing the zone makes msgpack copy
    // the bytes into it, so the object does not point at freed memory.
    object = msgpack::object(std::vector<unsigned char>(*bytes), zone);
  } else if (const auto* doubles = std::get_if<std::vector<double>>(&value)) {
    object = msgpack::object(*doubles, zone);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    object = msgpack::object(*text, zone);
  } else if (const auto* small = std::get_if<int32_t>(&value)) {
    object = msgpack::object(*small);
  } else if (const auto* large = std::get_if<int64_t>(&value)) {
    object = msgpack::object(*large);
  } else if (const auto* number = std::get_if<double>(&value)) {
    object = msgpack::object(*number);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    object = msgpack::object(*flag);
  } else {
    // Null lands here, as does any alternative not tested above, such as an int32 array. The data
    // sets in this program hold none of those others.
    object.type = msgpack::type::NIL;
  }
  return object;
}

// One value in each form the rows need, prepared once so that no row times the preparation. The
// object points into the zone, so both are kept together for as long as the set lives.
struct DataSet {
  explicit DataSet(EncodableValue data) : value(std::move(data)) {
    flutter::ByteBufferStreamWriter writer(&encoded);
    flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
    object = ToMsgpack(value, zone);
    // The packed form is made from the object, so this has to follow the conversion. The buffer is
    // local, hence the copy into the string.
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, object);
    packed.assign(buffer.data(), buffer.size());
  }

  EncodableValue value;
  std::vector<uint8_t> encoded;
  msgpack::zone zone;
  msgpack::object object;
  std::string packed;
};

// The static is built on the first call and kept until the process ends. Registering the function
// pointer builds nothing, so a set that no selected benchmark uses costs no time.
DataSet& ByteArray() {
  static DataSet data(MakeByteArray());
  return data;
}
DataSet& FloatArray() {
  static DataSet data(MakeFloatArray());
  return data;
}
DataSet& StringMap() {
  static DataSet data(MakeStringMap());
  return data;
}
DataSet& MixedList() {
  static DataSet data(MakeMixedList());
  return data;
}

void Write(benchmark::State& state, DataSet& (*data_set)()) {
  // Fetching the set before the loop keeps its construction, which happens on the first call, out
  // of the measured time.
  const DataSet& data = data_set();
  const auto& serializer = flutter::StandardCodecSerializer::GetInstance();
  for (auto _ : state) {
    // A new vector in each iteration makes the row pay for allocation and growth, as a sender with
    // no buffer to reuse would.
    std::vector<uint8_t> bytes;
    flutter::ByteBufferStreamWriter writer(&bytes);
    serializer.WriteValue(data.value, &writer);
    // This lets the buffer's address escape, and the clobber below makes its contents count as
    // read. Without the pair the compiler could drop writes that nothing uses.
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  // For the byte array the encoded size is 1048582: a type byte, a five-byte size field and
  // 1048576 bytes. For the string map it is 4 + 10000 * 16 = 160004.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.encoded.size()));
}

void Read(benchmark::State& state, DataSet& (*data_set)()) {
  const DataSet& data = data_set();
  const auto& serializer = flutter::StandardCodecSerializer::GetInstance();
  for (auto _ : state) {
    flutter::ByteBufferStreamReader reader(data.encoded.data(), data.encoded.size());
    // The value is destroyed at the end of each iteration, so the row covers freeing the lists,
    // maps and strings as well as building them.
    EncodableValue value = serializer.ReadValue(&reader);
    benchmark::DoNotOptimize(&value);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.encoded.size()));
}

void Memcpy(benchmark::State& state, DataSet& (*data_set)()) {
  const DataSet& data = data_set();
  for (auto _ : state) {
    // This constructor fills the vector with zeros before the copy overwrites them, so the memory
    // is written twice per iteration.
    std::vector<uint8_t> copy(data.encoded.size());
    std::memcpy(copy.data(), data.encoded.data(), data.encoded.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.encoded.size()));
}

void CopyConstruct(benchmark::State& state, DataSet& (*data_set)()) {
  const DataSet& data = data_set();
  for (auto _ : state) {
    // Constructing from the range copies straight into the new storage, without the zero fill that
    // the memcpy row pays for.
    std::vector<uint8_t> copy(data.encoded.begin(), data.encoded.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.encoded.size()));
}

void MsgpackWrite(benchmark::State& state, DataSet& (*data_set)()) {
  const DataSet& data = data_set();
  for (auto _ : state) {
    msgpack::sbuffer buffer;
    // Packing starts from the prepared object, so the conversion from EncodableValue is not part
    // of the time.
    msgpack::pack(buffer, data.object);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.encoded.size()));
}

void MsgpackRead(benchmark::State& state, DataSet& (*data_set)()) {
  const DataSet& data = data_set();
  for (auto _ : state) {
    // The handle owns the zone behind the unpacked object, so freeing that zone is timed too, as
    // destroying the value is in the read row.
    msgpack::object_handle handle = msgpack::unpack(data.packed.data(), data.packed.size());
    benchmark::DoNotOptimize(handle.get().type);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.encoded.size()));
}

struct Row {
  const char* name;
  void (*run)(benchmark::State&, DataSet& (*)());
};

// Each function here is paired with each data set in main, and the names form the second half of
// the benchmark name.
const Row kRows[] = {
    {"write", Write},
    {"read", Read},
    {"memcpy_into_fresh_vector", Memcpy},
    {"copy_construct_fresh_vector", CopyConstruct},
    {"msgpack_write", MsgpackWrite},
    {"msgpack_read", MsgpackRead},
};

struct Set {
  const char* name;
  DataSet& (*data)();
};

const Set kSets[] = {
    {"bytes_1MiB", ByteArray},
    {"float64_array_1MiB", FloatArray},
    {"map_10000_string_to_int32", StringMap},
    {"list_10000_mixed", MixedList},
};

// Messages shaped to make reading expensive: map keys nested as deeply as a
// reader accepts, equal or differing only at the bottom, so that every key
// inserted is compared through its whole depth. Read only; each reports its
// time per message byte, to set beside the rows above (map_10000_string_to_int32
// in particular).

constexpr int kDeepestKey = flutter::StandardCodecSerializer::kMaxNestingDepth - 1;

void Append(std::vector<uint8_t>* bytes, std::initializer_list<uint8_t> more) {
  bytes->insert(bytes->end(), more);
}

// A map header for |count| entries (fewer than 65536).
std::vector<uint8_t> MapHeader(size_t count) {
  // Counts up to 253 fit in the size byte itself. From 254 on, the marker 0xfe comes first and the
  // count follows with its low byte first, so 1000 gives fe e8 03.
  if (count < 254) return {0x0d, static_cast<uint8_t>(count)};
  return {0x0d, 0xfe, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
}

// Lists nested |depth| deep around the int32 |leaf|.
void AppendNestedLists(int depth, int32_t leaf, std::vector<uint8_t>* bytes) {
  // Each level is a list header with count 1, and nothing closes a list, so the headers can simply
  // be written in a row. At depth 127 a key takes 127 * 2 + 5 = 259 bytes.
  for (int i = 0; i < depth; ++i) Append(bytes, {0x0c, 0x01});
  Append(bytes, {0x03});
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(leaf >> (8 * i)));
}

// Maps nested |depth| deep, each the only key of the one around it.
void AppendMapsAsKeys(int depth, uint8_t leaf, std::vector<uint8_t>* bytes) {
  for (int i = 0; i < depth; ++i) Append(bytes, {0x0d, 0x01});
  bytes->push_back(leaf);
  // Each map still lacks the value for its one key. These nulls supply them from the innermost map
  // outwards, so depth 2 with leaf 0x00 gives 0d 01 0d 01 00 00 00.
  bytes->insert(bytes->end(), depth, 0x00);
}

// Lists and maps in turn, maps holding the next level as their key.
void AppendListsAndMaps(int depth, uint8_t leaf, std::vector<uint8_t>* bytes) {
  // The leaf is a type byte without payload, so it is a whole item. Depth 127 is odd, so the
  // outermost level is a list, and 64 lists and 63 maps alternate down to the leaf.
  if (depth == 0) {
    bytes->push_back(leaf);
  } else if (depth % 2 == 1) {
    Append(bytes, {0x0c, 0x01});
    AppendListsAndMaps(depth - 1, leaf, bytes);
  } else {
    Append(bytes, {0x0d, 0x01});
    AppendListsAndMaps(depth - 1, leaf, bytes);
    // The value must follow the complete key, so it is written after the recursion returns. Depth
    // 2 gives 0d 01 0c 01, the leaf, then 00.
    bytes->push_back(0x00);
  }
}

// |count| keys, each with the value null.
template <typename AppendKey>
std::vector<uint8_t> MapOf(size_t count, AppendKey append_key) {
  std::vector<uint8_t> bytes = MapHeader(count);
  for (size_t i = 0; i < count; ++i) {
    // The index lets the callback make keys that differ. A callback that ignores it makes equal
    // keys, of which the reader keeps the first.
    append_key(i, &bytes);
    bytes.push_back(0x00);
  }
  return bytes;
}

struct HostileSet {
  const char* name;
  std::vector<uint8_t> (*make)();
};

const HostileSet kHostileSets[] = {
    {"fuzzed_345_bytes_nested_keys", quorva_testing::FuzzedNestedNearlyEqualKeys},
    {"map_2_equal_keys_lists_127_deep",
     [] {
       // The outer map is level 1 and the key adds 127 levels, which reaches the limit of 128
       // exactly. One level more would exceed it.
       return MapOf(2, [](size_t, std::vector<uint8_t>* bytes) {
         AppendNestedLists(kDeepestKey, 0, bytes);
       });
     }},
    {"map_2_equal_keys_maps_127_deep",
     [] {
       return MapOf(2, [](size_t, std::vector<uint8_t>* bytes) {
         AppendMapsAsKeys(kDeepestKey, 0x00, bytes);
       });
     }},
    {"map_2_keys_lists_and_maps_127_deep_differing_at_the_bottom",
     [] {
       // The keys agree until the last level, where the first holds false and the second true, so
       // the map keeps both.
       return MapOf(2, [](size_t i, std::vector<uint8_t>* bytes) {
         AppendListsAndMaps(kDeepestKey, i == 0 ? 0x02 : 0x01, bytes);
       });
     }},
    {"map_1000_keys_lists_127_deep_differing_at_the_bottom",
     [] {
       return MapOf(1000, [](size_t i, std::vector<uint8_t>* bytes) {
         // Descending, so that no key lands at the end of the map.
         AppendNestedLists(kDeepestKey, 1000 - static_cast<int32_t>(i), bytes);
       });
     }},
    // The same bytes read as a list of 2000 items (the keys and their null
    // values): reading without comparing.
    {"list_1000_lists_127_deep_and_1000_nulls",
     [] {
       // The bytes d0 07 are 0x07d0, or 2000. What follows is the same as in the map of 1000 keys,
       // so the difference between the two rows is the cost of keeping keys in order.
       std::vector<uint8_t> bytes = {0x0c, 0xfe, 0xd0, 0x07};
       for (int32_t i = 0; i < 1000; ++i) {
         AppendNestedLists(kDeepestKey, 1000 - i, &bytes);
         bytes.push_back(0x00);
       }
       return bytes;
     }},
    {"map_10000_keys_strings_sharing_60_bytes",
     [] {
       return MapOf(10000, [](size_t i, std::vector<uint8_t>* bytes) {
         std::string key(60, 'k');
         // The first key ends in 100000 and the later ones in 99999 down to 90001. The lengths are
         // 66 and 65, so the size fits one byte, and two keys first differ after the 60 shared
         // characters.
         key += std::to_string(100000 - i);
         bytes->push_back(0x07);
         bytes->push_back(static_cast<uint8_t>(key.size()));
         bytes->insert(bytes->end(), key.begin(), key.end());
       });
     }},
};

void ReadHostile(benchmark::State& state, std::vector<uint8_t> (*make)()) {
  const std::vector<uint8_t> message = make();
  // Malformed parts write diagnostic lines, which are not what is measured.
  quorva_testing::ScopedLogSilence silence;
  const auto& serializer = flutter::StandardCodecSerializer::GetInstance();
  for (auto _ : state) {
    // A reader keeps its position, so each iteration needs a new one to start at the first byte.
    flutter::ByteBufferStreamReader reader(message.data(), message.size());
    EncodableValue value = serializer.ReadValue(&reader);
    benchmark::DoNotOptimize(&value);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
  // Shown beside the time, this lets the cost of a short message be judged against its length.
  state.counters["message_bytes"] = static_cast<double>(message.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Registration comes before the run because the library only runs what is registered by then.
  // Names look like map_10000_string_to_int32/read, so a filter can pick a set or an operation.
  for (const Set& set : kSets) {
    for (const Row& row : kRows) {
      benchmark::RegisterBenchmark((std::string(set.name) + "/" + row.name).c_str(), row.run,
                                   set.data);
    }
  }
  for (const HostileSet& set : kHostileSets) {
    benchmark::RegisterBenchmark((std::string("hostile/") + set.name + "/read").c_str(),
                                 ReadHostile, set.make);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv. Anything left over is reported and ends the
  // program before a long run starts with a mistyped option.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
