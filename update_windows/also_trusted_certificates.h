// The CA certificates approved in advance as issuers of our publisher's
// certificates, besides the one that issued this program's own: PEM text,
// empty for none. Generated from the build option QUORVA_ALSO_TRUSTED.

#ifndef UPDATE_WINDOWS_ALSO_TRUSTED_CERTIFICATES_H_
#define UPDATE_WINDOWS_ALSO_TRUSTED_CERTIFICATES_H_

namespace quorva {

extern const char kAlsoTrustedCaCertificates[];

}  // namespace quorva

#endif  // UPDATE_WINDOWS_ALSO_TRUSTED_CERTIFICATES_H_
