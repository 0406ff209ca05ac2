// One relay destination: a further engine that receives the relayed E2X
// segments by UDP, with a socket for ordinary segments and one for clock
// segments, an optional permanent ARP entry, and the test settings that
// corrupt or repeat outgoing segments.
#pragma once

#include <netinet/in.h>

class e2x_config;
class e2x_segment;

class ferrow_if {
public:
    ferrow_if(e2x_config *config, int index);
    ~ferrow_if();

    ferrow_if(const ferrow_if &) = delete;
    ferrow_if &operator=(const ferrow_if &) = delete;

    // 0 when open afterwards or not in use, -1 on failure.
    int openFerrowSocket();
    int closeFerrowSocket();
    // The segment leaves the call as it came (its CRC included).
    int sendSegment(e2x_segment *segment);
    // Negative counts are taken as 0.
    void setDropCount(int n) { dropCount = n < 0 ? 0 : n; }
    void setDuplicateCount(int n) { dupCount = n < 0 ? 0 : n; }
    void setRandomDropRate(int n) { randomDropRate = n; }

    int getIsOpen() const { return isOpen; }
    int getDropCount() const { return dropCount; }
    int getDuplicateCount() const { return dupCount; }
    const sockaddr_in &getDestAddr() const { return destAddr; }

private:
    // Where a configured 255.255.255.255 goes: eth0's directed broadcast.
    int resolveBroadcast(in_addr_t *address);
    void setPermanentArpEntry(in_addr_t address, int *failed);
    void removeArpEntry();

    int isOpen;
    int dataSock;
    int hpSock;
    e2x_config *e2xConfig;
    sockaddr_in destAddr;
    int dupCount;
    int dropCount;
    int randomDropRate;
    int index;
};
