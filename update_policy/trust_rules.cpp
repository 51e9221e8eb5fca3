/*
 * Judges an installer by its signer and its version, on plain data passed in by the caller. PinFor
 * merges our own signer with the CAs approved in advance into one pin, and CheckPublisher holds a
 * candidate against that pin: CA keys first, through CheckCaKeys, then the organisation fields.
 * CheckVersion works independently of both. Each check stops at the first failure and returns it
 * as a Refusal, or returns an empty optional to accept; RefusalLine turns a Refusal into log text.
 * Nothing is remembered between calls.
 */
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

// Compared wherever the pinned certificate has them: the town (two
// companies of one name may be registered in two towns of one state), and
// the fields of an extended validation certificate that name the register an
// organisation is unique in.
constexpr Attribute kComparedWherePinned[] = {
    {"2.5.4.7", "L"},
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
  // Sorting lets callers compare two results with != whatever order the certificate listed them
  // in. Duplicates stay, so a value given twice does not equal the same value given once.
  std::sort(values.begin(), values.end());
  return values;
}

// An empty hash stands for a key that could not be read. PinFor copies such entries into the pin
// unfiltered, so without the test two unreadable keys would match each other.
bool Holds(const std::vector<PublicKeyHash>& keys, const PublicKeyHash& key) {
  return !key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end();
}

// None when |candidate| shares a CA key with |pin| that makes it one of ours.
std::optional<Refusal> CheckCaKeys(const PublisherPin& pin, const Signer& candidate) {
  std::optional<size_t> first_root;  // the first shared key that is a root of ours
  for (size_t i = 0; i < candidate.ca_keys.size(); ++i) {
    const PublicKeyHash& key = candidate.ca_keys[i];
    if (!Holds(pin.ca_keys, key)) {
      continue;
    }
    // A shared root proves less than a shared lower CA, so it is only noted and the scan goes on:
    // a non-root match further along still accepts.
    if (!Holds(pin.root_keys, key)) {
      return std::nullopt;  // an issuing or policy CA of ours
    }
    if (!first_root) {
      first_root = i;
    }
  }
  if (!first_root) {
    return Refusal{TrustRule::kCa,
                   "no CA certificate above its signing certificate is one of ours"};
  }
  if (*first_root == 0) {
    return std::nullopt;  // issued by our root itself
  }
  // Our root signs this CA: it is ours only when our CA company runs it.
  const size_t below = *first_root - 1;
  // Stands in when the candidate lists fewer name entries than keys; a CA without names is then
  // refused below.
  const std::vector<std::wstring> none;
  const std::vector<std::wstring>& names =
      below < candidate.ca_organizations.size() ? candidate.ca_organizations[below] : none;
  const bool ours = std::any_of(names.begin(), names.end(), [&pin](const std::wstring& name) {
    return !name.empty() && std::find(pin.ca_organizations.begin(), pin.ca_organizations.end(),
                                      name) != pin.ca_organizations.end();
  });
  if (!ours) {
    return Refusal{TrustRule::kCa,
                   "its only CA in common with ours is a root, and the CA below that root is "
                   "not our CA company's"};
  }
  return std::nullopt;
}

}  // namespace

// Reads the same two tables as CheckPublisher, so a new row there changes both what counts as
// identifying and what is compared.
bool IsOrganizationAttribute(const std::string& oid) {
  const auto named = [&oid](const Attribute& attribute) { return oid == attribute.oid; };
  return std::any_of(std::begin(kAlwaysCompared), std::end(kAlwaysCompared), named) ||
         std::any_of(std::begin(kComparedWherePinned), std::end(kComparedWherePinned), named);
}

PublisherPin PinFor(const Signer& own, const std::vector<ApprovedCa>& also_trusted) {
  PublisherPin pin;
  pin.ca_keys = own.ca_keys;
  // The path runs from the issuing CA upwards, so the root can only be the last key. The emptiness
  // test must stay, as back() on an empty vector is undefined.
  if (own.ends_in_root && !own.ca_keys.empty()) {
    pin.root_keys.push_back(own.ca_keys.back());
  }
  // Flattened on purpose: a name counts whichever of our CAs carries it. Repeated names do no
  // harm, as the list is only searched.
  for (const std::vector<std::wstring>& names : own.ca_organizations) {
    pin.ca_organizations.insert(pin.ca_organizations.end(), names.begin(), names.end());
  }
  for (const ApprovedCa& ca : also_trusted) {
    pin.ca_keys.push_back(ca.key);
    if (ca.self_signed) {
      pin.root_keys.push_back(ca.key);
    }
    pin.ca_organizations.insert(pin.ca_organizations.end(), ca.organizations.begin(),
                                ca.organizations.end());
  }
  pin.organization = own.organization;
  return pin;
}

ProductVersion MakeProductVersion(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build) {
  return (static_cast<ProductVersion>(major) << 48) | (static_cast<ProductVersion>(minor) << 32) |
         (static_cast<ProductVersion>(patch) << 16) | build;
}

std::string ProductVersionText(ProductVersion version) {
  std::string text;
  // |shift| has to be signed: the loop ends when it reaches -16.
  for (int shift = 48; shift >= 0; shift -= 16) {
    text += std::to_string((version >> shift) & 0xFFFF);
    if (shift != 0) {
      text += '.';
    }
  }
  return text;
}

std::optional<Refusal> CheckPublisher(const PublisherPin& pin, const Signer& candidate) {
  // CheckCaKeys would refuse an empty list too; testing it here gives the more exact message.
  if (candidate.ca_keys.empty()) {
    return Refusal{TrustRule::kCa, "its signing certificate is self-signed, with no CA above it"};
  }
  if (std::optional<Refusal> refusal = CheckCaKeys(pin, candidate)) {
    return refusal;
  }
  for (const Attribute& attribute : kAlwaysCompared) {
    if (ValuesOf(pin.organization, attribute.oid) !=
        ValuesOf(candidate.organization, attribute.oid)) {
      return Refusal{TrustRule::kOrganization, attribute.name};
    }
  }
  for (const Attribute& attribute : kComparedWherePinned) {
    const std::vector<std::wstring> pinned = ValuesOf(pin.organization, attribute.oid);
    // One-way, unlike the loop above: a field only the candidate has is ignored, while one the pin
    // has must match in full.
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
    // When both versions are missing, the message names this program's.
    return Refusal{TrustRule::kVersion, own ? "the installer has no readable version block"
                                            : "this program has no readable version block"};
  }
  // Applies whatever |version_required| says; that flag only excuses a missing version.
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
      // Only this rule's detail is a bare field name, such as "ST", and needs a sentence built
      // round it. The others are used as they are and should not end in a full stop, because one
      // is appended below.
      detail = "its " + refusal.detail + " differs from ours";
      break;
    case TrustRule::kVersion:
      rule = "version";
      break;
    case TrustRule::kSetup:
      rule = "setup";
      break;
    case TrustRule::kFailedVersion:
      rule = "failed-version";
      break;
  }
  return std::string("Update channel: installer refused by the ") + rule + " rule: " + detail + ".";
}

}  // namespace quorva
