/*
 * Checks the trust rules on hand-built signers and versions, with no real certificates. Two tests
 * are tables: each row is run through PinFor and CheckPublisher, or through CheckVersion, and its
 * verdict compared with the one the row states. The third compares whole refusal lines, so a
 * change of wording in the rules shows up there. The rows share the constants below, which build
 * on one another; objects in one source file are initialised in order of definition, so kHost must
 * stay below the names and keys it copies.
 */
#include "update_policy/trust_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorva {

namespace {

// A stand-in key hash, different for every name.
PublicKeyHash Key(const std::string& name) { return PublicKeyHash(name.begin(), name.end()); }

// Written out again because the rules keep their own tables in an unnamed namespace. The two
// spellings have to agree, or a row's attribute would be ignored instead of compared.
constexpr char kO[] = "2.5.4.10";
constexpr char kC[] = "2.5.4.6";
constexpr char kSt[] = "2.5.4.8";
constexpr char kL[] = "2.5.4.7";
constexpr char kSerialNumber[] = "2.5.4.5";
constexpr char kJurisdictionC[] = "1.3.6.1.4.1.311.60.2.1.3";

// Listed C, O, ST while the rules compare O, C, ST: values are looked up by identifier, so the
// order here is free.
const OrganizationAttributes kOurs = {{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Berlin"}};
// Contains everything in kOurs plus two fields that are compared only where pinned. As host
// against kOurs it is therefore refused at serialNumber, the first of the two in the rules' table;
// with the roles swapped it is accepted.
const OrganizationAttributes kOursEv = {{kC, L"DE"},
                                        {kO, L"Quorva AI Test"},
                                        {kSt, L"Berlin"},
                                        {kSerialNumber, L"HRB 123456"},
                                        {kJurisdictionC, L"DE"}};

// Our hierarchy: root R, policy CAs P and P2 under it, sibling issuing CAs
// I1 and I2 under P, I3 under P2, all run by our CA company. The look-alike
// hierarchy has the same names and other keys (R', P', I1'). X is another CA
// company's CA.
const std::vector<PublicKeyHash> kUnderI1 = {Key("I1"), Key("P"), Key("R")};
// The two company names and the one in kApproved must all differ: the rows about a foreign CA
// below a root are refused only because the names do not match.
const std::wstring kCaCompany = L"Quorva Test Trust Services";
const std::wstring kOtherCaCompany = L"Another Test Authority";
// One entry for each key of a three-level path such as kUnderI1, since names and keys are paired
// by index.
const std::vector<std::vector<std::wstring>> kThreeOfOurs(3, {kCaCompany});

// A signer of |organization| whose path ends in its root, each CA of it
// naming |ca_organizations|.
Signer Rooted(const OrganizationAttributes& organization, std::vector<PublicKeyHash> ca_keys,
              std::vector<std::vector<std::wstring>> ca_organizations) {
  // The final true is ends_in_root, which makes PinFor record the last key as a root. Rows that
  // write a signer as {organization, keys} leave it false and name no CA companies, so the pin of
  // such a host has no root key of its own.
  return Signer{organization, std::move(ca_keys), std::move(ca_organizations), true};
}
// Its pin holds R as a root, and I1 and P as keys that accept on their own.
const Signer kHost = Rooted(kOurs, kUnderI1, kThreeOfOurs);

// Approved in advance: another company's issuing CA, and its root.
const std::vector<ApprovedCa> kApproved = {
    {Key("Successor"), {L"Successor Test Trust"}, false},
    {Key("Successor root"), {L"Successor Test Trust"}, true}};

// Every pin here also includes kApproved. Two rows show how a root-only overlap is decided. For
// {I3, P2, R} the shared root is at index 2, so the names at index 1 count; they are our CA
// company's, and the installer is accepted. For {X, R} the root is at index 1, the names at index
// 0 are another company's, and the CA rule refuses.
TEST(TrustRulesTest, PinFollowsTheCaHierarchyAndTheOrganisation) {
  struct Case {
    const char* name;
    Signer host;
    Signer installer;
    std::optional<TrustRule> refused_by;  // none: accepted
    // Compared only for organisation refusals; elsewhere it is left empty and not read.
    const char* field;                    // the organisation field that differs
  };
  // Rows meant to fail on an organisation field share a non-root key with the pin, because the CA
  // rule runs first and would otherwise hide the field. Such a key accepts before any CA names are
  // read, so these installers can leave the names out. In the row whose host has no known root, R
  // is pinned as an ordinary CA key, and sharing it is enough even with another company's CA
  // below.
  const Case cases[] = {
      {"the same issuing CA", kHost, {kOurs, kUnderI1}, std::nullopt, ""},
      {"a sibling issuing CA: overlap at the policy CA",
       kHost,
       {kOurs, {Key("I2"), Key("P"), Key("R")}},
       std::nullopt,
       ""},
      {"another policy CA: overlap at the root only, our CA company below it", kHost,
       Rooted(kOurs, {Key("I3"), Key("P2"), Key("R")}, kThreeOfOurs), std::nullopt, ""},
      {"the root only, a two-level hierarchy",
       Rooted(kOurs, {Key("J1"), Key("R3")}, {{kCaCompany}, {kCaCompany}}),
       Rooted(kOurs, {Key("J2"), Key("R3")}, {{kCaCompany}, {kCaCompany}}), std::nullopt, ""},
      {"issued by our root itself", kHost, Rooted(kOurs, {Key("R")}, {{kCaCompany}}), std::nullopt,
       ""},
      {"another CA company's CA that our root cross-signed", kHost,
       Rooted(kOurs, {Key("X"), Key("R")}, {{kOtherCaCompany}, {kCaCompany}}), TrustRule::kCa, ""},
      {"the same, our root's key in the middle of its chain (our root cross-signed by X)", kHost,
       Rooted(kOurs, {Key("X2"), Key("R"), Key("X")},
              {{kOtherCaCompany}, {kCaCompany}, {kOtherCaCompany}}),
       TrustRule::kCa, ""},
      {"a CA below our root that names no organisation", kHost,
       Rooted(kOurs, {Key("X"), Key("R")}, {{}, {kCaCompany}}), TrustRule::kCa, ""},
      {"a root-only overlap, but the host's path has no root to tell",
       {kOurs, kUnderI1, kThreeOfOurs, false},
       Rooted(kOurs, {Key("X"), Key("R")}, {{kOtherCaCompany}, {kCaCompany}}),
       std::nullopt,
       ""},
      {"an approved root: its own company's CA below it", kHost,
       Rooted(kOurs, {Key("S2"), Key("Successor root")}, {{L"Successor Test Trust"}, {}}),
       std::nullopt, ""},
      {"an approved root: a foreign CA below it", kHost,
       Rooted(kOurs, {Key("X"), Key("Successor root")}, {{kOtherCaCompany}, {}}), TrustRule::kCa,
       ""},
      {"no overlap", {kOurs, kUnderI1}, {kOurs, {Key("X"), Key("Y")}}, TrustRule::kCa, ""},
      {"self-signed", {kOurs, kUnderI1}, {kOurs, {}}, TrustRule::kCa, ""},
      {"our names, equal CA names with other keys",
       {kOurs, kUnderI1},
       {kOurs, {Key("I1'"), Key("P'"), Key("R'")}},
       TrustRule::kCa,
       ""},
      {"keys that could not be read match nothing",
       {kOurs, {PublicKeyHash()}},
       {kOurs, {PublicKeyHash()}},
       TrustRule::kCa,
       ""},
      {"another organisation under a sibling",
       {kOurs, kUnderI1},
       {{{kC, L"DE"}, {kO, L"Someone Else"}, {kSt, L"Berlin"}}, {Key("I2"), Key("P"), Key("R")}},
       TrustRule::kOrganization,
       "O"},
      {"our organisation in another country",
       {kOurs, kUnderI1},
       {{{kC, L"AT"}, {kO, L"Quorva AI Test"}, {kSt, L"Berlin"}}, kUnderI1},
       TrustRule::kOrganization,
       "C"},
      {"ST differs",
       {kOurs, kUnderI1},
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Hamburg"}}, kUnderI1},
       TrustRule::kOrganization,
       "ST"},
      {"ST missing",
       {kOurs, kUnderI1},
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}}, kUnderI1},
       TrustRule::kOrganization,
       "ST"},
      {"ST where ours has none",
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}}, kUnderI1},
       {kOurs, kUnderI1},
       TrustRule::kOrganization,
       "ST"},
      {"EV then OV",
       {kOursEv, kUnderI1},
       {kOurs, kUnderI1},
       TrustRule::kOrganization,
       "serialNumber"},
      {"OV then EV", {kOurs, kUnderI1}, {kOursEv, kUnderI1}, std::nullopt, ""},
      {"EV then EV in another register",
       {kOursEv, kUnderI1},
       {{{kC, L"DE"},
         {kO, L"Quorva AI Test"},
         {kSt, L"Berlin"},
         {kSerialNumber, L"HRB 123456"},
         {kJurisdictionC, L"AT"}},
        kUnderI1},
       TrustRule::kOrganization,
       "jurisdictionC"},
      {"L differs: a company of the same name in another town",
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Berlin"}, {kL, L"Berlin"}}, kUnderI1},
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Berlin"}, {kL, L"Potsdam"}}, kUnderI1},
       TrustRule::kOrganization,
       "L"},
      {"L missing where ours has it",
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Berlin"}, {kL, L"Berlin"}}, kUnderI1},
       {kOurs, kUnderI1},
       TrustRule::kOrganization,
       "L"},
      {"L where ours has none",
       {kOurs, kUnderI1},
       {{{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Berlin"}, {kL, L"Berlin"}}, kUnderI1},
       std::nullopt,
       ""},
      {"the order of the attributes does not count",
       {kOurs, kUnderI1},
       {{{kSt, L"Berlin"}, {kO, L"Quorva AI Test"}, {kC, L"DE"}}, kUnderI1},
       std::nullopt,
       ""},
      {"a CA approved in advance, our organisation",
       {kOurs, kUnderI1},
       {kOurs, {Key("Successor"), Key("Successor root")}},
       std::nullopt,
       ""},
      {"a CA approved in advance, another organisation",
       {kOurs, kUnderI1},
       {{{kC, L"DE"}, {kO, L"Someone Else"}, {kSt, L"Berlin"}}, {Key("Successor")}},
       TrustRule::kOrganization,
       "O"},
      {"a self-signed host: only CAs approved in advance",
       {kOurs, {}},
       {kOurs, kUnderI1},
       TrustRule::kCa,
       ""},
  };
  for (const Case& c : cases) {
    // All rows fail at the same source lines, so the row's name is what tells them apart in the
    // output.
    SCOPED_TRACE(c.name);
    const std::optional<Refusal> refusal = CheckPublisher(PinFor(c.host, kApproved), c.installer);
    // Has to be an ASSERT: if a row expected to pass were refused, the code below would
    // dereference an empty refused_by. A mismatch ends the whole test, leaving later rows unrun.
    ASSERT_EQ(refusal.has_value(), c.refused_by.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->rule, *c.refused_by);
      // Checking the field as well as the rule shows that the intended comparison refused, not
      // another organisation field ahead of it.
      if (refusal->rule == TrustRule::kOrganization) {
        EXPECT_EQ(refusal->detail, c.field);
      }
    }
  }
}

TEST(TrustRulesTest, VersionRuleComparesTheWholeVersion) {
  const ProductVersion v2 = MakeProductVersion(2, 0, 0, 0);
  struct Case {
    const char* name;
    std::optional<ProductVersion> own;
    std::optional<ProductVersion> installer;
    bool required;
    // A plain flag is enough, since CheckVersion refuses by one rule only.
    bool refused;
  };
  // The build-part rows sit one step either side of equality, where a wrong comparison operator
  // would show. The last two rows belong together: without |required| a missing version passes,
  // but an older one is still refused.
  const Case cases[] = {
      {"older", v2, MakeProductVersion(1, 99, 0, 0), true, true},
      // Its halves swapped, 0.5.1.0 would pass 0.0.2.0.
      {"older, with a higher low half", v2, MakeProductVersion(1, 0, 0, 5), true, true},
      {"older in the build part", MakeProductVersion(2, 0, 0, 1), v2, true, true},
      {"equal: a repair", v2, v2, true, false},
      {"newer in the build part", v2, MakeProductVersion(2, 0, 0, 1), true, false},
      {"newer", v2, MakeProductVersion(50, 0, 0, 0), true, false},
      {"the highest parts", MakeProductVersion(0xFFFF, 0, 0, 0),
       MakeProductVersion(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), true, false},
      {"no installer version", v2, std::nullopt, true, true},
      {"no own version", std::nullopt, v2, true, true},
      {"no installer version, not required", v2, std::nullopt, false, false},
      {"older, not required", v2, MakeProductVersion(1, 0, 0, 5), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Refusal> refusal = CheckVersion(c.own, c.installer, c.required);
    // EXPECT suffices here, as the refusal is read only after its own test; the remaining rows
    // still run after a mismatch.
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(refusal->rule, TrustRule::kVersion);
    }
  }
}

TEST(TrustRulesTest, RefusalLinesNameTheRule) {
  // Both signers with CAs use kUnderI1, so other_st passes the CA rule at I1 and is refused for
  // its ST alone.
  const Signer host{kOurs, kUnderI1};
  const Signer other_st{{{kC, L"DE"}, {kO, L"Quorva AI Test"}, {kSt, L"Hamburg"}}, kUnderI1};
  const Signer self_signed{kOurs, {}};
  // Dereferencing relies on the check refusing, which Hamburg against Berlin ensures. The detail
  // is just "ST"; RefusalLine adds the words around it.
  EXPECT_EQ(RefusalLine(*CheckPublisher(PinFor(host, {}), other_st)),
            "Update channel: installer refused by the organisation rule: its ST differs from "
            "ours.");
  // Expects the message specific to an empty CA list, not the general one for a path that shares
  // no key with ours.
  EXPECT_EQ(RefusalLine(*CheckPublisher(PinFor(host, {}), self_signed)),
            "Update channel: installer refused by the CA rule: its signing certificate is "
            "self-signed, with no CA above it.");
  // Zero parts are written out, so a version always shows four numbers.
  EXPECT_EQ(RefusalLine(*CheckVersion(MakeProductVersion(2, 0, 0, 0),
                                      MakeProductVersion(1, 0, 0, 5), true)),
            "Update channel: installer refused by the version rule: the installer's 1.0.0.5 is "
            "older than this program's 2.0.0.0.");
  // Built by hand, because neither check used above returns kPath. The detail passes through
  // unchanged, with only the closing full stop added.
  EXPECT_EQ(RefusalLine({TrustRule::kPath, "not a local absolute path"}),
            "Update channel: installer refused by the path rule: not a local absolute path.");
}

}  // namespace

}  // namespace quorva
