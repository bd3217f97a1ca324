// The lwIP build answers for real: address parsing and printing, and the Internet checksum.
#include <gtest/gtest.h>

extern "C" {
#include "lwip/inet_chksum.h"
#include "lwip/ip6_addr.h"
}

TEST(LwipSmoke, ParsesAndPrintsIpv6Address) {
    ip6_addr_t address;
    ASSERT_EQ(1, ip6addr_aton("fe80:0:0:0:0211:22ff:fe33:4455", &address));
    EXPECT_TRUE(ip6_addr_islinklocal(&address));
    char text[IP6ADDR_STRLEN_MAX];
    ASSERT_NE(nullptr, ip6addr_ntoa_r(&address, text, sizeof(text)));
    EXPECT_STREQ("FE80::211:22FF:FE33:4455", text);
    EXPECT_EQ(0, ip6addr_aton("fe80::1::2", &address));
}

TEST(LwipSmoke, ComputesInternetChecksumOfKnownHeader) {
    // An IPv4 header whose checksum field (0xb861) is known; lwIP returns the one's complement sum.
    const uint8_t header[] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                              0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    EXPECT_EQ(0xb861, lwip_ntohs(inet_chksum(header, sizeof(header))));
    uint8_t with_sum[sizeof(header)];
    memcpy(with_sum, header, sizeof(header));
    with_sum[10] = 0xb8;
    with_sum[11] = 0x61;
    EXPECT_EQ(0, inet_chksum(with_sum, sizeof(with_sum)));
}
