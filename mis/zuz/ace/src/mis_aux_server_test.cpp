// The auxiliary server's answers, one question at a time, over the fixture tree (the root
// and the X.721 system object "sys") and a recording connection to the management
// information server.
#include "mis/MisAuxServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mis/Activity.h"
#include "mis/ServReq.h"
#include "oam_fixture.h"
#include "pmi/PMIException.h"
#include "stack_test_support.h"

namespace {

// The activity on whose behalf the engine asks.
class Asker : public Activity {
  public:
    Asker() : Activity(Callback()) {}
    void done(ActXactDesc*) override {}
};

// The connection to the management information server: keeps what is sent.
using RecordingSap = stacktest::KeepingSap;

// The server's own access point: counts what reaches it and refuses it.
int g_local_requests = 0;
bool local_receive(Message* m, const Callback&) {
    ++g_local_requests;
    Message::delete_message(m);
    return false;
}
MessageQueue* no_replies(void*) {
    return nullptr;
}
void nothing(void*) {}
// A reply continuation that lets go of the reply (null: the request ended without one).
void nothing_cb(void*, void* reply) {
    Message::delete_message(static_cast<Message*>(reply));
}
const LocalAccessPoint kCountingAccessPoint{&local_receive, &no_replies, &nothing};

Asn1Value oid(const Asn1Tag& tag, const char* dotted) {
    Asn1Value v;
    v.encode_oid(tag, Oid(dotted));
    return v;
}

// [8] item [4] present, of an attribute in globalForm.
Asn1Value present(const char* attr) {
    Asn1Value f, item;
    item.start_construct(TAG_CONT(4), 0);
    item.add_component(oid(TAG_CONT(0), attr));
    f.start_construct(TAG_CONT(8), 0);
    f.add_component(item);
    return f;
}

const char* kOperationalState = "2.9.3.2.7.35";
const char* const& kAbsentAttr = kTestNameAttr;  // the children's naming attribute

class AuxServer : public ::testing::Test {
  protected:
    PMIException frame;
    OamTree tree;
    Asker asker;
    MisAuxServer aux;
};

TEST_F(AuxServer, QuestionsAboutLocalObjects) {
    Asn1Value sys = tree.dn({});
    Asn1Value off_tree = tree.dn({"nobody"});
    Activity* act = &asker;
    struct Case {
        const char* what;
        const Asn1Value* instance;
        const void* context;
        const char* filter_attr;
        FilterResult want;
    } cases[] = {
        {"present on the system", &sys, act, kOperationalState, FR_TRUE},
        {"absent on the system", &sys, act, kAbsentAttr, FR_FALSE},
        {"not in the local tree", &off_tree, act, kOperationalState, FR_INVALID},
        {"no request to look with", &sys, nullptr, kOperationalState, FR_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(aux.check_filter(*c.instance, present(c.filter_attr), c.context), c.want);
    }
    // The class in globalForm, or nothing.
    Asn1Value cls = aux.determine_class(sys, act);
    EXPECT_EQ(DataUnit(cls), DataUnit(oid(TAG_CONT(0), kSystemClass)));
    EXPECT_TRUE(!aux.determine_class(sys, nullptr));
    EXPECT_TRUE(!aux.determine_class(off_tree, act));
}

TEST_F(AuxServer, MessagesAndFiltersOverThem) {
    MessagePtr create(Message::new_message(MessType::CreateReq));
    Asn1Value attr, list;
    Asn1Value state;
    state.encode_enum(TAG_ENUM, 1);
    attr.start_construct(TAG_SEQ, 0);
    attr.add_component(oid(TAG_CONT(0), kOperationalState));
    attr.add_component(state);
    list.start_construct(TAG_CONT(7), 0);
    list.add_component(attr);
    static_cast<CreateReq*>(create.get())->attr_list = list;
    MessagePtr event(Message::new_message(MessType::EventReq));

    EXPECT_EQ(aux.extract_message(create.get()), create.get());
    EXPECT_EQ(aux.extract_message(nullptr), nullptr);
    EXPECT_EQ(aux.aux_check_create_filter(create.get(), present(kOperationalState)), FR_TRUE);
    EXPECT_EQ(aux.aux_check_create_filter(create.get(), present(kAbsentAttr)), FR_FALSE);
    // Each filter question takes only its own kind of message.
    EXPECT_EQ(aux.aux_check_create_filter(event.get(), present(kOperationalState)), FR_INVALID);
    EXPECT_EQ(aux.aux_check_create_filter(nullptr, present(kOperationalState)), FR_INVALID);
    EXPECT_EQ(aux.aux_check_event_filter(create.get(), present(kOperationalState)), FR_INVALID);
    EXPECT_EQ(aux.aux_check_event_filter(nullptr, present(kOperationalState)), FR_INVALID);
}

TEST_F(AuxServer, ReadsGoToTheManagementInformationServerWhateverTheLocalFlag) {
    RecordingSap sap;
    set_raw_sap(&sap);
    const LocalAccessPoint* before = set_local_access_point(&kCountingAccessPoint);
    g_local_requests = 0;
    Asn1Value cls = oid(TAG_CONT(0), kSystemClass);
    Asn1Value attrs;
    attrs.start_construct(TAG_SET, 0);
    attrs.add_component(oid(TAG_CONT(0), kOperationalState));
    for (char local : {char(0), char(1)}) {
        SCOPED_TRACE(int(local));
        long id = -1;
        size_t n = sap.sent.size();
        EXPECT_EQ(aux.aux_get_req(nullptr, tree.dn({}), MessScope(), Callback(&nothing_cb, nullptr),
                                  cls, attrs, Asn1Value(), Asn1Value(), BEST_EFFORT, id, 0, local),
                  1);
        ASSERT_EQ(sap.sent.size(), n + 1);
        auto* get = dynamic_cast<GetReq*>(sap.sent.back().get());
        ASSERT_NE(get, nullptr);
        EXPECT_EQ(get->id, id);
        EXPECT_EQ(DataUnit(get->oc), DataUnit(cls));
        EXPECT_EQ(DataUnit(get->attr_id_list), DataUnit(attrs));
    }
    EXPECT_EQ(g_local_requests, 0);
    // Without the connection nothing is sent: 0 with the reason current.
    set_raw_sap(nullptr);
    long id = -1;
    EXPECT_EQ(aux.aux_get_req(nullptr, tree.dn({}), MessScope(), Callback(&nothing_cb, nullptr), cls,
                              attrs, Asn1Value(), Asn1Value(), BEST_EFFORT, id, 0, 1),
              0);
    EXPECT_NE(static_cast<ExceptionValue>(frame), NoException);
    frame.set(nullptr);
    set_local_access_point(before);
    drain();
}

}  // namespace
