// Replies from a chosen local address: a device bound to every address (so that it hears
// broadcasts) still answers from its own address, as a device on its link does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "transports.h"

namespace merovan::sim {

void UdpEndpoint::replyFrom(const std::string& address) {
    in_addr source{};
    if (::inet_pton(AF_INET, address.c_str(), &source) == 1) replySource_ = source;
}

bool UdpEndpoint::sendFromReplySource(const sockaddr_in& peer, const std::uint8_t* data, std::size_t n) const {
    iovec part{const_cast<std::uint8_t*>(data), n};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&peer);
    message.msg_namelen = sizeof peer;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = *replySource_;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(fd_.get(), &message, 0) >= 0;
}

}  // namespace merovan::sim
