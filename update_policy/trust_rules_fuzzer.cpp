// Reads arbitrary bytes as a host's signer, an installer's signer and two
// versions, and checks the trust rules against what they promise. Besides the
// sanitizers' checks:
// - every signer whose CA keys were all read is accepted by its own pin;
// - an accepted installer shares a CA key with the pin, has the pin's O, C
//   and ST, and every extended validation field the pin has;
// - where the only keys it shares are the host's root's, it was issued by
//   that root, or the CA below the root names an O that a CA of the host
//   names;
// - the order of the attributes never changes a verdict;
// - the version rule refuses exactly an older or unknown version;
// - every refusal's line names its rule.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "update_policy/trust_rules.h"

namespace quorva {

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The identifying attributes, and one that is not (OU).
const char* const kOids[] = {"2.5.4.10",
                             "2.5.4.6",
                             "2.5.4.8",
                             "2.5.4.7",
                             "2.5.4.5",
                             "1.3.6.1.4.1.311.60.2.1.1",
                             "1.3.6.1.4.1.311.60.2.1.2",
                             "1.3.6.1.4.1.311.60.2.1.3",
                             "2.5.4.11"};
constexpr size_t kOidCount = sizeof(kOids) / sizeof(kOids[0]);

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

Signer ReadSigner(Reader& reader) {
  Signer signer;
  const int attributes = reader.Byte() % 8;
  for (int i = 0; i < attributes; ++i) {
    const uint8_t oid = reader.Byte();
    const uint8_t value = reader.Byte();
    // Few values, so that equal ones are common.
    signer.organization.emplace_back(
        kOids[oid % kOidCount],
        std::wstring(1 + value / 64, static_cast<wchar_t>(L'a' + value % 4)));
  }
  const int keys = reader.Byte() % 5;
  for (int i = 0; i < keys; ++i) {
    const uint8_t key = reader.Byte() % 8;
    // 0: a key that could not be read.
    signer.ca_keys.push_back(key == 0 ? PublicKeyHash() : PublicKeyHash(1, key));
    // The CA's O: none, or one of two CA companies.
    const uint8_t company = reader.Byte() % 3;
    signer.ca_organizations.push_back(
        company == 0 ? std::vector<std::wstring>()
                     : std::vector<std::wstring>{company == 1 ? L"ours" : L"theirs"});
  }
  signer.ends_in_root = reader.Byte() % 2 == 1;
  return signer;
}

// The values of |oid|, in any order: the oracle's own reading, not the
// rule's.
std::multiset<std::wstring> ValuesOf(const OrganizationAttributes& attributes,
                                     const std::string& oid) {
  std::multiset<std::wstring> values;
  for (const auto& [attribute_oid, text] : attributes) {
    if (attribute_oid == oid) values.insert(text);
  }
  return values;
}

void CheckLine(const Refusal& refusal) {
  const std::string line = RefusalLine(refusal);
  Check(line.rfind("Update channel: installer refused by the ", 0) == 0);
  Check(line.back() == '.' && line.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  const Signer host = ReadSigner(reader);
  const Signer installer = ReadSigner(reader);
  const PublisherPin pin = PinFor(host, {});

  const bool host_keys_read = std::none_of(host.ca_keys.begin(), host.ca_keys.end(),
                                           [](const PublicKeyHash& key) { return key.empty(); });
  if (!host.ca_keys.empty() && host_keys_read) {
    Check(!CheckPublisher(pin, host).has_value());
  }

  const std::optional<Refusal> refusal = CheckPublisher(pin, installer);
  Signer reordered = installer;
  std::reverse(reordered.organization.begin(), reordered.organization.end());
  Check(CheckPublisher(pin, reordered).has_value() == refusal.has_value());
  if (refusal) {
    CheckLine(*refusal);
  } else {
    Check(std::any_of(
        installer.ca_keys.begin(), installer.ca_keys.end(), [&](const PublicKeyHash& key) {
          return !key.empty() &&
                 std::find(host.ca_keys.begin(), host.ca_keys.end(), key) != host.ca_keys.end();
        }));
    const auto host_has = [&host](const PublicKeyHash& key) {
      return !key.empty() &&
             std::find(host.ca_keys.begin(), host.ca_keys.end(), key) != host.ca_keys.end();
    };
    const bool host_root_only = host.ends_in_root && !host.ca_keys.empty() &&
                                std::all_of(installer.ca_keys.begin(), installer.ca_keys.end(),
                                            [&](const PublicKeyHash& key) {
                                              return !host_has(key) || key == host.ca_keys.back();
                                            });
    if (host_root_only) {
      const size_t first = static_cast<size_t>(
          std::find_if(installer.ca_keys.begin(), installer.ca_keys.end(), host_has) -
          installer.ca_keys.begin());
      if (first > 0) {
        const std::vector<std::wstring>& below = installer.ca_organizations[first - 1];
        Check(std::any_of(below.begin(), below.end(), [&host](const std::wstring& name) {
          return std::any_of(host.ca_organizations.begin(), host.ca_organizations.end(),
                             [&name](const std::vector<std::wstring>& names) {
                               return std::find(names.begin(), names.end(), name) != names.end();
                             });
        }));
      }
    }
    for (size_t i = 0; i < 3; ++i) {  // O, C, ST
      Check(ValuesOf(host.organization, kOids[i]) == ValuesOf(installer.organization, kOids[i]));
    }
    for (size_t i = 3; i < 8; ++i) {  // L and the extended validation fields
      const std::multiset<std::wstring> pinned = ValuesOf(host.organization, kOids[i]);
      Check(pinned.empty() || pinned == ValuesOf(installer.organization, kOids[i]));
    }
  }

  const auto version = [&reader]() -> std::optional<ProductVersion> {
    if (reader.Byte() % 4 == 0) {
      return std::nullopt;
    }
    return MakeProductVersion(reader.Byte(), reader.Byte(), reader.Byte(), reader.Byte());
  };
  const std::optional<ProductVersion> own = version();
  const std::optional<ProductVersion> offered = version();
  const std::optional<Refusal> version_refusal = CheckVersion(own, offered, true);
  Check(version_refusal.has_value() == (!own || !offered || *offered < *own));
  if (version_refusal) {
    CheckLine(*version_refusal);
  }
  return 0;
}

}  // namespace quorva
