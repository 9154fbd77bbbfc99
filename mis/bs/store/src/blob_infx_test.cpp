// Branch ids of the database back end and its XA switch wrapper.
#include <gtest/gtest.h>

#include <cstring>

#include "mis/BlobInfx.h"
#include "mis/Pxact.h"

namespace {

// Pins down the bytes of the XA branch ids that make_XA_XID builds, both from a transaction's
// DataUnit id and from two plain integers, and the result of calls on an XA_interface that has no
// switch. The id from a transaction mixes values of the running process (epoch and instance id)
// with values of the transaction (serial and type code), so the expected bytes are computed at run
// time.
TEST(XaBranchIds, TransactionBranchesCarryTheRunEpochAndTheXid) {
    DataUnit xid = PuidImpl::make_bytes(POBJ_TYPE_XACT, 0x01020304);
    XID x;
    make_XA_XID(xid, x);
    EXPECT_EQ(x.formatID, 99);
    EXPECT_EQ(x.gtrid_length, 8);
    EXPECT_EQ(x.bqual_length, 8);
    uint32_t epoch = xa_run_epoch(), inst = xa_instance_id();
    EXPECT_NE(inst, 0u);  // the store folder keeps an instance id
    // Each number is laid out high byte first: serial 0x01020304 becomes 1, 2, 3, 4. The first 8
    // bytes are the gtrid and the last 8 the bqual.
    const unsigned char want[16] = {static_cast<unsigned char>(epoch >> 24),
                                    static_cast<unsigned char>(epoch >> 16),
                                    static_cast<unsigned char>(epoch >> 8),
                                    static_cast<unsigned char>(epoch),
                                    1,
                                    2,
                                    3,
                                    4,  // the serial
                                    0,
                                    0,
                                    0,
                                    141,  // the type code
                                    static_cast<unsigned char>(inst >> 24),
                                    static_cast<unsigned char>(inst >> 16),
                                    static_cast<unsigned char>(inst >> 8),
                                    static_cast<unsigned char>(inst)};
    EXPECT_EQ(std::memcmp(x.data, want, sizeof want), 0);
    EXPECT_EQ(xa_run_epoch(), epoch);  // one epoch per run

    // Different transactions give different branch ids.
    XID y;
    make_XA_XID(PuidImpl::make_bytes(POBJ_TYPE_XACT, 0x01020305), y);
    // The serials differ in their last byte, 4 against 5, which lies at index 7, inside the 12
    // bytes compared.
    EXPECT_NE(std::memcmp(x.data, y.data, 12), 0);

    XID s;
    make_XA_XID(1, 2, s);
    EXPECT_EQ(s.formatID, 2);
    EXPECT_EQ(s.gtrid_length, 4);
    EXPECT_EQ(s.bqual_length, 4);
    // The integer form writes 1 as the gtrid and 2 as the bqual, four bytes each.
    const unsigned char ints[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(s.data, ints, sizeof ints), 0);
}

TEST(XaBranchIds, CallsWithoutASwitchFail) {
    XA_interface none;
    XID x;
    make_XA_XID(1, 2, x);
    char info[] = "db";
    EXPECT_EQ(none.xa_open(info, 1, TMNOFLAGS), -1);
    EXPECT_EQ(none.xa_start(&x, 1, TMNOFLAGS), -1);
    EXPECT_EQ(none.xa_end(&x, 1, TMSUCCESS), -1);
    EXPECT_EQ(none.xa_prepare(&x, 1, TMNOFLAGS), -1);
    EXPECT_EQ(none.xa_commit(&x, 1, TMNOFLAGS), -1);
    EXPECT_EQ(none.xa_rollback(&x, 1, TMNOFLAGS), -1);
    EXPECT_EQ(none.xa_close(info, 1, TMNOFLAGS), -1);
}

}  // namespace
