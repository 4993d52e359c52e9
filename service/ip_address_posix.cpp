/*
 * Accepts text that inet_pton reads as IPv4 or IPv6; in6_addr has room for either.
 */
#include "service/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vynd {

bool IsIpAddress(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace vynd
