// Whether a text is an IP address literal, as `vynd serve --bind` takes it.
#ifndef SERVICE_IP_ADDRESS_H_
#define SERVICE_IP_ADDRESS_H_

#include <string>

namespace vynd {

// True when `text` is an IPv4 address in dotted decimal ("127.0.0.1") or an IPv6 address
// ("::1", without brackets).
bool IsIpAddress(const std::string& text);

}  // namespace vynd

#endif  // SERVICE_IP_ADDRESS_H_
