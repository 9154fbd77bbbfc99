// The message family: construction, copies, printing.
#include "pmi/Message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>

#include "pmi/Debug.h"

namespace {

// One expected row per message type. Both table-driven tests walk these rows, so a row added for a
// new type is checked for construction, text and copying without further code.
struct TypeRow {
    MessType type;
    const char* text;
    // Expected result of basetype(): 1 for the cancel-get request, 2 for the event and create
    // requests, 3 for the get, set, action and delete requests, 4 for plain responses and 5 for
    // errors.
    int base;
    // A reference is enough because type_info objects live until the program ends. It makes the
    // struct non-assignable, which a constant table does not mind.
    const std::type_info& cls;
};

// Errors without a class of their own name ErrMess here, so for them the type code and the text
// are what tell one row from another.
const TypeRow kTypes[] = {
    {MessType::EventReq, "event_report request", 2, typeid(EventReq)},
    {MessType::GetReq, "get request", 3, typeid(GetReq)},
    {MessType::SetReq, "set request", 3, typeid(SetReq)},
    {MessType::ActionReq, "action request", 3, typeid(ActionReq)},
    {MessType::CreateReq, "create request", 2, typeid(CreateReq)},
    {MessType::DeleteReq, "delete request", 3, typeid(DeleteReq)},
    {MessType::CancelGetReq, "cancel_get request", 1, typeid(CancelGetReq)},
    {MessType::EventRes, "event_report response", 4, typeid(EventRes)},
    {MessType::GetRes, "get response", 4, typeid(GetRes)},
    {MessType::SetRes, "set response", 4, typeid(SetRes)},
    {MessType::ActionRes, "action response", 4, typeid(ActionRes)},
    {MessType::CreateRes, "create response", 4, typeid(CreateRes)},
    {MessType::DeleteRes, "delete response", 4, typeid(DeleteRes)},
    {MessType::CancelGetRes, "cancel_get response", 4, typeid(CancelGetRes)},
    {MessType::NoSuchOC, "no_such_obj_class", 5, typeid(NoSuchOC)},
    {MessType::NoSuchOI, "no_such_obj_instance", 5, typeid(NoSuchOI)},
    {MessType::AccessDenied, "access_denied", 5, typeid(AccessDenied)},
    {MessType::SyncNotSupp, "sync_not_supported", 5, typeid(SyncNotSupp)},
    {MessType::InvalidFilter, "invalid_filter", 5, typeid(InvalidFilter)},
    {MessType::NoSuchAttr, "no_such_attribute", 5, typeid(NoSuchAttr)},
    {MessType::InvalidAttrVal, "invalid_attribute_value", 5, typeid(InvalidAttrVal)},
    {MessType::GetListErr, "get_list_error", 5, typeid(GetListErr)},
    {MessType::SetListErr, "set_list_error", 5, typeid(SetListErr)},
    {MessType::NoSuchAction, "no_such_action", 5, typeid(NoSuchAction)},
    {MessType::ProcessFailure, "processing_failure", 5, typeid(ProcessFailure)},
    {MessType::DuplicateOI, "duplicate_managed_oi", 5, typeid(DuplicateOI)},
    {MessType::NoSuchRefOI, "no_such_reference_oi", 5, typeid(NoSuchRefOI)},
    {MessType::NoSuchEvent, "no_such_event_type", 5, typeid(NoSuchEvent)},
    {MessType::NoSuchActionArg, "no_such_argument (action_id choice)", 5, typeid(NoSuchActionArg)},
    {MessType::NoSuchEventArg, "no_such_argument (event_id choice)", 5, typeid(NoSuchEventArg)},
    {MessType::InvalidActionArg, "invalid_argument (action_value choice)", 5,
     typeid(InvalidActionArg)},
    {MessType::InvalidEventArg, "invalid_argument (event_value choice)", 5,
     typeid(InvalidEventArg)},
    {MessType::InvalidScope, "invalid_scope", 5, typeid(InvalidScope)},
    {MessType::InvalidOI, "invalid_oi", 5, typeid(InvalidOI)},
    {MessType::MissingAttrVal, "missing_attribute_value", 5, typeid(MissingAttrVal)},
    {MessType::ClassInstConfl, "class_instance_conflict", 5, typeid(ClassInstConfl)},
    {MessType::ComplexLimit, "complexity_limitation", 5, typeid(ComplexLimit)},
    {MessType::MistypedOp, "mistyped_operation", 5, typeid(ErrMess)},
    {MessType::InvalidOperation, "invalid_operation", 5, typeid(ErrMess)},
    {MessType::InvalidOperator, "invalid_operator", 5, typeid(InvalidOperator)},
    {MessType::NoSuchMessageId, "no_such_message_id", 5, typeid(NoSuchMessageId)},
    {MessType::OpCancelled, "operation_cancelled", 5, typeid(ErrMess)},
    {MessType::DupMessageId, "duplicate message_id", 5, typeid(ErrMess)},
    {MessType::UnrecOp, "unrecognized operator", 5, typeid(ErrMess)},
    {MessType::MistypedArg, "mistyped argument", 5, typeid(ErrMess)},
    {MessType::ResourceLimit, "resource limitation", 5, typeid(ErrMess)},
    {MessType::AssocReleased, "association released", 5, typeid(ErrMess)},
    {MessType::UnrecLinkedId, "unrecognized linked id", 5, typeid(ErrMess)},
    {MessType::LinkedResUnexp, "linked response unexpected", 5, typeid(ErrMess)},
    {MessType::UnexpChildOp, "unexpected child operation", 5, typeid(ErrMess)},
    {MessType::UnrecMessageId, "unrecognized message id", 5, typeid(ErrMess)},
    {MessType::UnexpRes, "unexpected response", 5, typeid(ErrMess)},
    {MessType::MistypedRes, "mistyped response", 5, typeid(ErrMess)},
    {MessType::ErrorResUnexp, "error response unexpected", 5, typeid(ErrMess)},
    {MessType::UnrecError, "unrecognized error", 5, typeid(ErrMess)},
    {MessType::UnexpError, "unexpected error", 5, typeid(ErrMess)},
    {MessType::MistypedError, "mistyped error", 5, typeid(ErrMess)},
    {MessType::TimedOut, "timed out", 5, typeid(ErrMess)},
    {MessType::DestUnreach, "destination unreachable", 5, typeid(ErrMess)},
    {MessType::NoSuchDest, "no such destination", 5, typeid(ErrMess)},
};
// Stops the build when a message type is added without a row, or the reverse. It compares counts
// only: a duplicated row that hides a forgotten type would still pass here.
static_assert(sizeof(kTypes) / sizeof(kTypes[0]) == NUM_MESS_TYPES);

// Encodes v under context tag ctx rather than the universal integer tag, so the value carries no
// type of its own and the printer has to show its content generically.
Asn1Value int_value(long v, unsigned long ctx) {
    Asn1Value a;
    a.encode_int(TAG_CONT(ctx), v);
    return a;
}

// Writes a message on a private debug category and returns the text without the
// line prefixes of the category.
std::string printed(const Message& m) {
    // The temporary file is opened for update, so the same stream is first written by the category
    // and then read back. It is removed when closed.
    FILE* f = std::tmpfile();
    {
        // The inner scope ends the category before the file is read, so nothing can still be
        // written to the stream through it afterwards.
        Debug d("msg_print_test", 1, f);
        m.print(d);
    }
    // Going back to the start is also what C requires between writing and reading on one stream;
    // without it the reads below would be undefined.
    std::rewind(f);
    std::string raw;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) raw += buf;
    std::fclose(f);
    std::string out;
    const std::string tag = "msg_print_test: ";
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t nl = raw.find('\n', pos);
        // The newline stays part of the line, so the result can be compared with literals that end
        // in \n. With text "ab\ncd" the first piece is "ab\n", and the last takes the rest.
        std::string line = raw.substr(pos, nl == std::string::npos ? nl : nl - pos + 1);
        size_t t = line.find(tag);
        // A prefix is cut only when the line starts with the thread text and also holds the
        // category name. For example "Thread Id: 7 msg_print_test: get_id: 4" becomes "get_id: 4";
        // other lines are kept whole.
        if (line.rfind("Thread Id: ", 0) == 0 && t != std::string::npos)
            line = line.substr(t + tag.size());
        out += line;
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

// Fills every field of a message (values distinct per field) through its printed names.
void fill_all(Message* m) {
    long n = 1;
    // Each call yields the next number, so the values depend on the order of the assignments. A
    // GetRes gets value 1, oc 2, oi 3, curr_time 4 and attr_list 5; two fields swapped by a copy
    // would therefore print differently.
    auto v = [&]() { return int_value(n++, 0); };
    // This and the plain fields below are set to something other than what a new message holds (id
    // 0, CONFIRMED, linked false, get_id -1), so a copy that leaves a field at its default can be
    // noticed.
    m->id = 42;
    m->src = Address(Address::APP, 3, DataUnit("peer"));
    m->dst = Address(Address::PRIM, 2, DataUnit("here"));
    m->remote = Address(Address::DIR, 1, DataUnit("far"));
    m->value = v();
    // The static casts below are valid only because is_request() and basetype() are asked first; a
    // type reporting the wrong base would make them undefined.
    if (m->is_request()) {
        auto* r = static_cast<ReqMess*>(m);
        r->mode = UNCONFIRMED;
        r->flags = ReqMess::DELIVER_NOW | ReqMess::OVERRIDE_ATTR_CHECKS;
        r->acn = Oid("2.9.0.0.2");
        // The base numbers grow with the class depth, so this test also takes in the scoped
        // requests, which have oc and oi as well.
        if (m->basetype() >= MB_OBJECT_REQ) {
            auto* o = static_cast<ObjReqMess*>(m);
            o->oc = v();
            o->oi = v();
        }
        if (m->basetype() == MB_SCOPED_REQ) {
            auto* s = static_cast<ScopedReqMess*>(m);
            s->scope = MessScope(BASE_TO_NTH_LEVEL, 4);
            s->filter = v();
            s->access = v();
            s->sync = ATOMIC;
        }
    } else {
        auto* r = static_cast<ResMess*>(m);
        r->linked = true;
        r->oc = v();
        r->oi = v();
        r->curr_time = v();
        r->get_id = 17;
    }
// The cast picks the message's class at run time, and v() runs only when it succeeds, so classes
// that do not match use up no numbers. A class with several fields is named once per field.
#define SET(Cls, f) \
    if (auto* c = dynamic_cast<Cls*>(m)) c->f = v();
    SET(EventReq, event_type) SET(EventReq, event_time) SET(EventReq, event_info);
    SET(GetReq, attr_id_list) SET(SetReq, mod_list);
    SET(ActionReq, action_type) SET(ActionReq, action_info);
    SET(CreateReq, superior_oi) SET(CreateReq, access) SET(CreateReq, reference_oi);
    SET(CreateReq, attr_list) SET(EventRes, event_type) SET(EventRes, event_info);
    SET(GetRes, attr_list) SET(SetRes, attr_list) SET(CreateRes, attr_list);
    SET(ActionRes, action_type) SET(ActionRes, action_reply) SET(AccessDenied, action_type);
    SET(InvalidFilter, filter) SET(NoSuchAttr, attr_id) SET(InvalidAttrVal, attr);
    SET(GetListErr, get_info_list) SET(SetListErr, set_info_list);
    SET(NoSuchAction, action_type) SET(NoSuchActionArg, action_type);
    SET(ProcessFailure, spec_err_info) SET(NoSuchEvent, event_type);
    SET(NoSuchEventArg, event_type) SET(InvalidActionArg, action_info);
    SET(InvalidEventArg, event_type) SET(InvalidEventArg, event_info);
    SET(MissingAttrVal, attr_id_list) SET(ComplexLimit, filter);
#undef SET
    // These fields are not ASN.1 values, so the macro cannot fill them and they get fixed values
    // that differ from the defaults.
    if (auto* c = dynamic_cast<CancelGetReq*>(m)) c->get_id = 9;
    if (auto* c = dynamic_cast<SyncNotSupp*>(m)) c->sync = ATOMIC;
    if (auto* c = dynamic_cast<InvalidScope*>(m)) c->scope = MessScope(ALL_LEVELS, 0);
    if (auto* c = dynamic_cast<ComplexLimit*>(m)) {
        c->scope = MessScope(NTH_LEVEL, 2);
        c->sync = ATOMIC;
    }
    if (auto* c = dynamic_cast<InvalidOperator*>(m)) c->mod_op = 3;
}

TEST(Message, EveryTypeHasItsClassBaseAndText) {
    for (const TypeRow& row : kTypes) {
        int t = static_cast<int>(row.type);
        SCOPED_TRACE(t);
        MessagePtr m(Message::new_message(row.type));
        // Must stop the test here, since the checks that follow dereference the message.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(typeid(*m), row.cls);
        EXPECT_EQ(m->type(), row.type);
        EXPECT_EQ(m->basetype(), row.base);
        EXPECT_STREQ(msg_type_text[t], row.text);
        EXPECT_STREQ(mess_type_text(t), row.text);
        // Together with the next line this fixes the numbering: 0 to 6 are requests, 7 to 13 plain
        // responses and 14 upward errors. A type inserted in the middle would break both.
        EXPECT_EQ(m->is_request(), t < 7);
        EXPECT_EQ(m->is_error(), t > 13);
        EXPECT_EQ(m->id, 0);
        EXPECT_TRUE(m->src.empty() && m->dst.empty() && !m->value);
        if (m->is_request()) {
            auto* r = static_cast<ReqMess*>(m.get());
            EXPECT_EQ(r->mode, CONFIRMED);
            EXPECT_EQ(r->flags, 0u);
        } else {
            auto* r = static_cast<ResMess*>(m.get());
            EXPECT_FALSE(r->linked);
            // The value -1 stands for no get id; the printing test relies on it, as a fresh
            // response shows no get_id line.
            EXPECT_EQ(r->get_id, -1);
        }
        if (row.base == MB_SCOPED_REQ) {
            auto* s = static_cast<ScopedReqMess*>(m.get());
            EXPECT_EQ(s->scope, MessScope());
            EXPECT_EQ(s->scope.type, BASE_OBJECT);
            EXPECT_TRUE(!s->filter && !s->access);
            EXPECT_EQ(s->sync, BEST_EFFORT);
        }
    }
    // Covers the value below the range, the first one past the last type, the last slot of the
    // text table and one far outside.
    for (int bad : {-1, 60, 63, 1000}) EXPECT_EQ(Message::new_message(bad), nullptr);
    // The text table has 64 slots for 60 types, and the spare ones must hold a placeholder rather
    // than null.
    for (int t = 60; t < 64; ++t) EXPECT_STREQ(msg_type_text[t], "???");
    EXPECT_STREQ(mess_type_text(60), "???");
    Message::delete_message(nullptr);
}

// A copy has every field of the original (all fields print) and shares no value.
TEST(Message, DupCopiesEveryField) {
    for (const TypeRow& row : kTypes) {
        SCOPED_TRACE(static_cast<int>(row.type));
        MessagePtr m(Message::new_message(row.type));
        fill_all(m.get());
        MessagePtr d(m->dup());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(typeid(*d), row.cls);
        EXPECT_EQ(printed(*d), printed(*m));
        // Compared separately because the printed header shows an address only as class and
        // number, such as APP/3, and leaves out its data.
        EXPECT_EQ(d->src, m->src);
        // Different pointers show that the copy has its own value; the next line shows that both
        // still encode to the same bytes.
        EXPECT_NE(d->value.avd, m->value.avd);
        EXPECT_EQ(static_cast<DataUnit>(d->value), static_cast<DataUnit>(m->value));
        // A copy must not inherit a queue link, or it would seem to be part of a queue it was
        // never put on.
        EXPECT_EQ(d->next, nullptr);
    }
}

TEST(Message, Print) {
    MessagePtr g(Message::new_message(MessType::GetReq));
    auto* get = static_cast<GetReq*>(g.get());
    get->id = 12;
    get->src = Address(Address::APP, 3, DataUnit("x"));
    get->flags = ReqMess::REPLY_NOW;
    get->scope = MessScope(ALL_LEVELS, 0);
    // The expected hex follows from the OID encoding: the first two arcs give 2*40+9 = 89 = 59
    // hex, then 3, 2, 3 and 13 give 03 02 03 0D.
    get->oc.encode_oid(TAG_CONT(0), Oid("2.9.3.2.3.13"));
    Asn1Value ava, rdn, oid, name;
    oid.encode_oid(TAG_OID, Oid("2.9.3.2.7.4"));
    // Six characters, two of them quotes. The printer doubles each inner quote, hence the run of
    // three at the end of the expected string.
    name.encode_octets(TAG_PRINTSTR, reinterpret_cast<const unsigned char*>("sys\"1\""), 6);
    ava.start_construct(TAG_SEQ, 0);
    ava.add_component(oid);
    ava.add_component(name);
    rdn.start_construct(TAG_SET, 0);
    rdn.add_component(ava);
    get->oi.start_construct(TAG_CONT(2), 0);
    get->oi.add_component(rdn);
    // Constructed but left without components, so it prints as empty braces. The filter is never
    // set at all, and gets no line.
    get->attr_id_list.start_construct(TAG_CONT(12), 0);
    get->access.encode_octets(TAG_CONT(1), reinterpret_cast<const unsigned char*>("\x01\xff"), 2);
    EXPECT_EQ(printed(*get),
              "get request id=12 src=APP/3 dst=DEF/0 mode=CONFIRMED flags=0x100\n"
              "oc: [0] '590302030D'H\n"
              "oi: [2] { SET { SEQUENCE { { 2 9 3 2 7 4 }, \"sys\"\"1\"\"\" } } }\n"
              "scope: ALL_LEVELS 0\n"
              "access: [1] '01FF'H\n"
              "sync: BEST_EFFORT\n"
              "attr_id_list: [12] { }\n");

    MessagePtr a(Message::new_message(MessType::ActionRes));
    auto* act = static_cast<ActionRes*>(a.get());
    act->id = 5;
    act->dst = Address(Address::PRIM, 2, DataUnit("p"));
    act->linked = true;
    act->get_id = 4;
    act->action_type.encode_int(TAG_CONT(3), 7);
    act->curr_time.encode_octets(TAG_CONT(5), reinterpret_cast<const unsigned char*>("20260101"),
                                 8);
    // Has the universal boolean tag, so it prints as TRUE, while action_type under a context tag
    // prints as the hex of its content.
    act->action_reply.encode_boolean(TAG_BOOL, 1);
    EXPECT_EQ(printed(*act),
              "action response id=5 src=DEF/0 dst=PRIM/2 linked=TRUE\n"
              "curr_time: [5] \"20260101\"\n"
              "get_id: 4\n"
              "action_type: [3] '07'H\n"
              "action_reply: TRUE\n");

    MessagePtr r(Message::new_message(MessType::TimedOut));
    r->id = 3;
    static_cast<ResMess*>(r.get())->linked = true;
    // With no optional field set, the header is the whole output.
    EXPECT_EQ(printed(*r), "timed out id=3 src=DEF/0 dst=DEF/0 linked=TRUE\n");

    // Nothing is written on a category that is off.
    FILE* f = std::tmpfile();
    {
        Debug off("msg_print_off", 0, f);
        get->print(off);
    }
    // The position counts buffered output too, so zero means that not one byte was written.
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

}  // namespace
