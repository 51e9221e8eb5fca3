#include "update_policy/trust_rules.h"

#include <algorithm>
#include <iterator>

namespace quorva {

namespace {

struct Attribute {
  const char* oid;
  const char* name;  // as a refusal names it
};

// Compared always: absent on both sides counts as equal.
constexpr Attribute kAlwaysCompared[] = {
    {"2.5.4.10", "O"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "ST"},
};

// Compared wherever the pinned certificate has them: the fields of an
// extended validation certificate that name the register an organisation is
// unique in.
constexpr Attribute kComparedWherePinned[] = {
    {"2.5.4.5", "serialNumber"},
    {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
    {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
    {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
};

// Every value of |oid| in |attributes|, in order.
std::vector<std::wstring> ValuesOf(const OrganizationAttributes& attributes, const char* oid) {
  std::vector<std::wstring> values;
  for (const auto& attribute : attributes) {
    if (attribute.first == oid) {
      values.push_back(attribute.second);
    }
  }
  std::sort(values.begin(), values.end());
  return values;
}

bool SharesCaKey(const PublisherPin& pin, const Signer& candidate) {
  return std::any_of(
      candidate.ca_keys.begin(), candidate.ca_keys.end(), [&pin](const PublicKeyHash& key) {
        return !key.empty() &&
               std::find(pin.ca_keys.begin(), pin.ca_keys.end(), key) != pin.ca_keys.end();
      });
}

}  // namespace

bool IsOrganizationAttribute(const std::string& oid) {
  const auto named = [&oid](const Attribute& attribute) { return oid == attribute.oid; };
  return std::any_of(std::begin(kAlwaysCompared), std::end(kAlwaysCompared), named) ||
         std::any_of(std::begin(kComparedWherePinned), std::end(kComparedWherePinned), named);
}

PublisherPin PinFor(const Signer& own, const std::vector<PublicKeyHash>& also_trusted) {
  PublisherPin pin;
  pin.ca_keys = own.ca_keys;
  pin.ca_keys.insert(pin.ca_keys.end(), also_trusted.begin(), also_trusted.end());
  pin.organization = own.organization;
  return pin;
}

ProductVersion MakeProductVersion(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build) {
  return (static_cast<ProductVersion>(major) << 48) | (static_cast<ProductVersion>(minor) << 32) |
         (static_cast<ProductVersion>(patch) << 16) | build;
}

std::string ProductVersionText(ProductVersion version) {
  std::string text;
  for (int shift = 48; shift >= 0; shift -= 16) {
    text += std::to_string((version >> shift) & 0xFFFF);
    if (shift != 0) {
      text += '.';
    }
  }
  return text;
}

std::optional<Refusal> CheckPublisher(const PublisherPin& pin, const Signer& candidate) {
  if (candidate.ca_keys.empty()) {
    return Refusal{TrustRule::kCa, "its signing certificate is self-signed, with no CA above it"};
  }
  if (!SharesCaKey(pin, candidate)) {
    return Refusal{TrustRule::kCa,
                   "no CA certificate above its signing certificate is one of ours"};
  }
  for (const Attribute& attribute : kAlwaysCompared) {
    if (ValuesOf(pin.organization, attribute.oid) !=
        ValuesOf(candidate.organization, attribute.oid)) {
      return Refusal{TrustRule::kOrganization, attribute.name};
    }
  }
  for (const Attribute& attribute : kComparedWherePinned) {
    const std::vector<std::wstring> pinned = ValuesOf(pin.organization, attribute.oid);
    if (!pinned.empty() && pinned != ValuesOf(candidate.organization, attribute.oid)) {
      return Refusal{TrustRule::kOrganization, attribute.name};
    }
  }
  return std::nullopt;
}

std::optional<Refusal> CheckVersion(std::optional<ProductVersion> own,
                                    std::optional<ProductVersion> installer,
                                    bool version_required) {
  if (!own || !installer) {
    if (!version_required) {
      return std::nullopt;
    }
    return Refusal{TrustRule::kVersion, own ? "the installer has no readable version block"
                                            : "this program has no readable version block"};
  }
  if (*installer < *own) {
    return Refusal{TrustRule::kVersion, "the installer's " + ProductVersionText(*installer) +
                                            " is older than this program's " +
                                            ProductVersionText(*own)};
  }
  return std::nullopt;
}

std::string RefusalLine(const Refusal& refusal) {
  const char* rule = "";
  std::string detail = refusal.detail;
  switch (refusal.rule) {
    case TrustRule::kPath:
      rule = "path";
      break;
    case TrustRule::kSignature:
      rule = "signature";
      break;
    case TrustRule::kCa:
      rule = "CA";
      break;
    case TrustRule::kOrganization:
      rule = "organisation";
      detail = "its " + refusal.detail + " differs from ours";
      break;
    case TrustRule::kVersion:
      rule = "version";
      break;
    case TrustRule::kFailedVersion:
      rule = "failed-version";
      break;
  }
  return std::string("Update channel: installer refused by the ") + rule + " rule: " + detail + ".";
}

}  // namespace quorva
