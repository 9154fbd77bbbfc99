// The implementation of the high-level object API for the management information server
// (PlatformId 1): the platform, syntax, value and event-filter bodies, the conversions of
// object and class names, and the process-wide state these bodies share.
//
// Loading the library installs the body factory of these bodies and the name service's
// converter of distinguished-name texts (fdn2formal).
#pragma once

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pmi/Address.h"
#include "pmi/Album.h"
#include "pmi/Asn1Module.h"
#include "pmi/Asn1Type.h"
#include "pmi/Config.h"
#include "pmi/Filter.h"
#include "pmi/GenInt.h"
#include "pmi/HiClass.h"
#include "pmi/HiLookupTime.h"
#include "pmi/Image.h"
#include "pmi/MessScope.h"
#include "pmi/Message.h"
#include "pmi/MessageSAP.h"
#include "pmi/Oid.h"
#include "pmi/Syntax.h"
#include "pmi/VXMutex.h"
#include "pmi/Waiter.h"

class Debug;
class DebugError;

// Flags of value printing and parsing as the API takes them (0x1 and 0x8 are inverted
// on their way to the printer and parser: with flags 0 object identifiers read and print
// as their registered names and ANY values carry no type).
constexpr unsigned long FV_TRANSLATE_NAMES = 0x1;
constexpr unsigned long FV_OMIT_ANYTYPES = 0x8;
constexpr unsigned long FV_WHOLE_CHOICE = 0x10000;

// Debug categories of the implementation.
extern Debug hi_debug;
extern Debug hi_info;
extern DebugError hi_error;

// ---------------------------------------------------------------------------
// Shared state

// Counts of the callbacks registered anywhere in the process, by event kind (see
// WhenList); changed under event_vars_lock, read without it.
constexpr int kWhenListVars = 13;
extern int when_list_vars[kWhenListVars];
extern VXMutex event_vars_lock;
void when_list_vars_cleanup();

// X.721 identifiers the event code compares with.
extern const Oid oid_managedObjectClass;     // 2.9.3.2.7.60
extern const Oid oid_managedObjectInstance;  // 2.9.3.2.7.61
extern const Oid oid_objectClass;            // 2.9.3.2.7.65
extern const Oid oid_eventType;              // 2.9.3.2.7.14
extern const Oid oid_eventTime;              // 2.9.3.2.7.13
extern const Oid oid_logRecordId;            // 2.9.3.2.7.3
extern const Oid oid_attributeValueChange;   // 2.9.3.2.10.1
extern const Oid oid_stateChange;            // 2.9.3.2.10.14
extern const Oid oid_relationshipChange;     // 2.9.3.2.10.12
extern const Oid oid_objectCreation;         // 2.9.3.2.10.6
extern const Oid oid_objectDeletion;         // 2.9.3.2.10.7

// The syntaxes, types and values set up once per process by init_mirel3g_types.
extern Syntax synsyn;               // ASN-1.Asn1-Type
extern Syntax event_report_syntax;  // CMIP-1.EventReportArgument
extern Syntax dn_syntax;            // InformationFramework.DistinguishedName
extern Syntax ip_address_syntax;    // SNMPv2-SMI.IpAddress
extern Asn1Type oc_type;            // CMIP-1.ObjectClass
extern Asn1Type ava_type;           // InformationFramework.AttributeValueAssertion
extern Asn1Type error_info_type;    // CMIP-1.SpecificErrorInfo
extern Asn1Type attr_id_list_type;  // SET OF CMIP-1.AttributeId
extern Asn1Value actualClass;       // CMIP-1 ObjectClass globalForm:{2 9 3 4 3 42}
extern Asn1Value class_info_action; // [2] 1.3.6.1.2.1.32473.0.2.1053
// Text of dn_syntax values: the object name as the platform writes it (the system's own
// first RDN left out), and back; text that is no object name raises InvalidX.
class OiCoderData : public CoderData {
  public:
    using CoderData::CoderData;
    DataUnit get_str(Morf& value, unsigned long flags) override;
    Morf& set_str(Morf& value, const DataUnit& text, unsigned long flags) override;
};
// Sets the above up once for the process (later calls return at once); the syntaxes on
// the given platform. The types that the module store lacks stay empty.
void init_mirel3g_types(Platform& p);
// Only the types of names (oc_type, ava_type), for programs that convert names without a
// platform.
void init_name_types();

// The five texts of the modify operators ("IGNORE" ... "DEFAULT").
extern const char* const hi_attr_opname[5];
// A callback whose function does nothing.
extern const Callback do_nothing_cb;

// ---------------------------------------------------------------------------
// Utilities

// A calendar time as a CMIP event time: "YYYYMMDDhhmmss" under [5]. Fields out of their
// calendar ranges (year 0 to 9999) raise InvalidX 140 "Incorrect time passed".
char tmToAsn1Time(Asn1Value& value, struct tm* time);
// Deletes an Asn1Value given as a pointer; nothing for null.
void delasn1val(void* value);
// "Processing Failure: " and the reply's specific error information as value notation
// ("???" in its place when it cannot be printed). The management information server's
// failures to pass a request on to the object server ({ probableCause, 1001 to 1003 }) are
// said in words with their code: "Processing Failure: the object server is not running or
// cannot be reached (relay code 1001)".
DataUnit handle_processing_failure(Message* reply);
// The words of such a relay's code (1001: the object server is not running or cannot be
// reached; 1002: it ended before it answered; 1003: it did not answer in time); null for
// any other code.
const char* relay_failure_words(long code);
// The relay's code a failure's text holds: its words as above followed by its code, or a
// processing failure's value notation ("Processing Failure: { ... errorInfo 1001 }"); 0
// for any other text.
long relay_failure_code(const std::string& reason);
// The reply's attribute identifiers as value notation; "???" when they cannot be printed.
DataUnit handle_missing_attribute_value(Message* reply);
// The text of a message type (catalogue text 349 plus the type, "???" above 59).
const char* hi_msg_type_text(int type);

// The failures of a request that cannot go to the server or whose reply cannot be read, as
// the application is told them: no association (never connected, or it is gone); the
// association did not take the request; a reply it announced could not be read.
ExceptionType* hi_not_connected();
ExceptionType* hi_not_sent();
ExceptionType* hi_reply_lost();
// A reply of the server that cannot be read: "The server's reply is malformed: <part>".
ExceptionType* hi_malformed_reply(const std::string& part);
// The association's answer MistypedRes to a request (the server's reply to it could not be
// decoded), as the application is told it: hi_malformed_reply's text.
ExceptionType* hi_unreadable_reply();
// An identifier the repository gives no name (looked up since `since` began): the look-up's
// TimeoutX when one ran out (the repository did not answer in time), else "<what> <the
// identifier>: the repository gives it no name".
ExceptionType* hi_no_name(const LookupExpiry& since, const Oid& oid, const char* what);
// A request the library could not encode (no memory, or a fault of its own): "<what> could
// not be encoded", with the place in the library as a detail.
ExceptionType* hi_not_encoded(const char* what, const char* file, int line);

// What the server sends, read as its type says before any of it is taken (typed_replies.cpp).
// The object's name for the texts is made only for a text (making it may teach the
// platform its system's name, which a reply that is refused must not do).
using HiObjectText = std::function<std::string()>;
// A value of another type raises ProcessFailX "The server's reply is wrongly typed: <what>
// (tag [<class> <number>]) is not of <whose> <type>."; a value that is not even of the
// form the protocol gives it, hi_malformed_reply's text. An object class need not be one
// the repository names (an image learns only one it names, D3ImageData::learn_class).
// Every value of a reply: class, instance, attribute lists and an action's reply. For the
// reply to a create that named no object, `unnamed_create` is the attribute list it sent:
// the value of the attribute that names the object, when the list gave none, is the
// server's to give (it may name the object by a number, whatever the attribute's type).
void hi_check_reply(Message* reply, const HiObjectText& object, const Asn1Value* unnamed_create = nullptr);
// A reply's object class against the class `mine` of the image (none to check against):
// a create's reply names the class asked for, or raises ProcessFailX "The server's reply
// to the create names the object class <class> of <object>, not the class <class> asked
// for."; another reply that names another class the repository names raises "The
// server's reply names the object class <class> of <object>, whose class is <class>.".
void hi_check_reply_class(Message* reply, const Asn1Value& mine, bool create, const HiObjectText& object);
// Every value of an event report: class, instance and the event's information, the values
// it carries for attributes (changed values, lists of attributes) among them.
void hi_check_event(EventReq* event);

// Sends a confirmed request (its id is set here) and waits for its first reply, running
// dispatch passes on the calling thread: the reply, owned by the caller; null when the
// reply cannot be received or gone(sap) says the SAP went away. A request the SAP does not
// take raises ProcessFailX; no reply within `seconds` TimeoutX. Before it returns, the
// pending reply callback is withdrawn.
MessagePtr hi_d3_exchange(MessageSAP* sap, Message* m, double seconds, bool (*gone)(MessageSAP*),
                          bool mdr_dispatch);

// The printer's text in one buffer of `room` bytes (4 of them kept free), "???" appended
// when it does not fit.
DataUnit hi_print_value_once(const Asn1Type& t, const Asn1Value& v, unsigned long printer_flags,
                             unsigned long room);

// Room for the printer, not cleared: the thread's kept buffer when it is free and large
// enough (the printer may print again from inside a print: a nested one gets its own),
// else a new one. Buffers of up to kKeptOctets go back to the thread when done, so that a
// value printed for every reply neither allocates nor clears its room each time.
class HiPrintRoom {
  public:
    static constexpr size_t kKeptOctets = 65537;
    explicit HiPrintRoom(size_t octets);
    ~HiPrintRoom();
    HiPrintRoom(const HiPrintRoom&) = delete;
    HiPrintRoom& operator=(const HiPrintRoom&) = delete;
    char* data() { return buf_.get(); }
    // The first `n` octets as a DataUnit of their own.
    DataUnit text(size_t n) { return DataUnit(n, reinterpret_cast<unsigned char*>(buf_.get())); }

  private:
    std::unique_ptr<char[]> buf_;
    size_t size_;
};

// ---------------------------------------------------------------------------
// Names

// Parses text as a value of module.type (flags 9) and resolves its ANY DEFINED BY
// components; the empty value when it does not parse.
Asn1Value enc(const char* module, const char* type, const char* text);
// An object name in the slash form to the formal form of a CMIP-1 ObjectInstance.
DataUnit fdn2formal(const DataUnit& name);
Asn1Value fdn2oi(const DataUnit& name);
// An object instance to the slash form with bare labels, every RDN kept.
DataUnit oi2fdn(Asn1Value oi);
Asn1Value name2oc(DataUnit name);
// A class name (a bare label standing for its global form) or class value notation to the
// class value; empty when it is neither.
Asn1Value d3_class_value(const DataUnit& name);
// What hi_d3_global_form made of a name.
enum class GlobalForm {
    built,     // a bare label the registry names by one identifier: its global form
    unknown,   // a bare label the registry does not know (NoSuchX): no value notation of
               // it parses either
    parse_it,  // anything else (another form, a document, a number, a label known more
               // than once or not answered): the notation parser decides
};
// The global form "[tag] IMPLICIT OBJECT IDENTIFIER" of a bare label (a letter, then
// letters, digits and hyphens) or of one its document qualifies ("document":label), as
// the notation parser makes it from the label or from "globalForm:" and the label, without
// the parser: the classes and attribute lists of every request are such labels.
GlobalForm hi_d3_global_form(const std::string& label, const Asn1Tag& tag, Asn1Value& out);
DataUnit oc2name(Asn1Value& oc);

// ---------------------------------------------------------------------------
// Event callback lists

// The count index of an event name (see when_list_vars); -1 for the empty name.
int when_list_index(const DataUnit& event);

class WhenList {
  public:
    ~WhenList();
    // Registers, replaces or (with an empty callback) removes; false for an empty name.
    char when(const DataUnit& event, const Callback& cb);
    // Runs the callbacks of the name in registration order (only the first one unless
    // MULTIPLECALLBACKS allows several), each with the event's body as argument.
    void dispatch(const DataUnit& event, CurrentEvent& ev);
    // The syntax of the information of events of that name (cached by name).
    static Syntax syntax(const DataUnit& event, Platform& platform);
    size_t size();

  private:
    std::mutex lock_;
    std::vector<std::pair<std::string, Callback>> elems_;
};

// Listeners of a lost connection for the libraries built on the API (the nerve-center
// library): kept apart from the application's DISCONNECTED callbacks, which they neither
// replace nor count among, whatever MULTIPLECALLBACKS says. Each runs, with the body of
// the platform whose connection was lost (PlatformData*) as its call argument, before the
// application's callbacks (which may end the process). The id serves removal; 0 for a
// callback without handler.
long hi_d3_add_lost_listener(const Callback& cb);
void hi_d3_remove_lost_listener(long id);
// Runs the listeners for the platform: called when its connection is lost.
void hi_d3_connection_lost(PlatformData* platform);

// ---------------------------------------------------------------------------
// Current event body

class D3CurrentEventData : public CurrentEventData {
  public:
    // Over a received event report or reply (owned from now on), or none.
    D3CurrentEventData(Platform& p, void* message);
    // The membership event of an image in an album (no message).
    D3CurrentEventData(Platform& p, Album& a, Image& i);

    DataUnit get_objname() override;
    DataUnit get_objclass() override;
    DataUnit get_time() override;
    // The encoded object instance and class of the message.
    Asn1Value get_oi();
    Asn1Value get_oc();
    // The event type of an event report.
    Oid get_oid();
    // The label registered for the event type; NoSuchX 103 when there is none.
    DataUnit get_label();
    // The stored image, else the platform's image of the message's object (made when
    // create is set and the message names one).
    Image get_image(char create) override;
    // The stored information, else the message's information value as a value of the
    // event's information syntax (InvalidX 191 when the event has none).
    Morf get_info_raw() override;

    Platform platform;
    // The album of an album operation's per-object event or of a membership event.
    Album album;

  private:
    Message* msg() { return static_cast<Message*>(message_); }
    bool have_label_ = false;
    DataUnit label_;
};

// ---------------------------------------------------------------------------
// Platform body

class D3PlatformData : public PlatformData {
  public:
    explicit D3PlatformData(const DataUnit& nickname);
    ~D3PlatformData() override;

    // After the association is up: the server's own system becomes the local system.
    void adopt_server_system(Platform& self);
    char connect(const DataUnit& location, const DataUnit& application_type,
                 const double timeout) override;
    Waiter start_connect(const DataUnit& location, const DataUnit& application_type,
                         const Callback& cb) override;
    char disconnect(const double timeout) override;
    Waiter start_disconnect(const Callback& cb) override;
    char when(const DataUnit& event, const Callback& cb) override;
    Syntax get_when_syntax(const DataUnit& event) override;
    void* get_raw_sap() override;
    void delete_raw_sap() override;
    DataUnit get_fullname(const DataUnit& label) override;
    DataUnit get_shortname(const DataUnit& name) override;
    DataUnit canonicalize_objname(const DataUnit& name) override;
    Asn1Value name2oi(const DataUnit& name, DataUnit& error) override;

    // Slash or formal form to an object instance; `rest` receives what was not converted.
    // With absolute set, relative names are made full with the system identifier
    // (ProcessFailX 101 while none is known).
    Asn1Value name2oi(const DataUnit& name, DataUnit& rest, char absolute);
    DataUnit oi2name(const Asn1Value& oi) override;
    DataUnit oi2fullname(const Asn1Value& oi) override;
    DataUnit oc2name(const Asn1Value& oc) override;

    // Takes the SAP of a new association to the server (the body never deletes one) and
    // binds its request and disconnect callbacks; null forgets the SAP.
    void attach_sap(ApplMessageSAP* sap);
    // Subscribes to the event reports (the M-SET of administrativeState); raises on failure.
    char request_events();
    // The SAP's request and disconnect callbacks.
    static void receive_request(void* self, void* arg);
    // The connection is lost: the libraries' listeners hear of it first
    // (hi_d3_connection_lost), then the application's DISCONNECTED callbacks.
    static void disconnected(void* self, void* arg);
    // Dispatches one event.
    virtual void process_event(CurrentEvent& ev);

    WhenList when_list;

    // The slash form of the first RDN of the platform's own system; empty until learned.
    std::string system_id();
    void set_system_id(const std::string& id);

    // The albums of this platform in track mode TRACK, in the order they entered it.
    std::mutex tracking_lock;
    std::vector<Album> tracking_albums;
    std::vector<Album> tracking_snapshot();

  private:
    void give(const DataUnit& name, CurrentEvent& ev);
    // Hands a change event to the tracking albums that are up and have a filter.
    void give_tracking_albums(const DataUnit& name, CurrentEvent& ev);
    std::atomic<ApplMessageSAP*> raw_sap_{nullptr};
    std::mutex backlog_lock_;
    std::deque<Message*> backlog_;
    std::mutex sid_lock_;
    std::string system_id_;
    bool sid_known_ = false;
};

// ---------------------------------------------------------------------------
// Image body

enum ImageOperation {
    IMAGE_BOOT = 0,
    IMAGE_SHUTDOWN = 1,
    IMAGE_STORE = 2,
    IMAGE_CREATE = 3,
    IMAGE_CREATE_WITHIN = 4,
    IMAGE_DESTROY = 5,
    IMAGE_ACTION = 6,
    IMAGE_ACTION_RAW = 7
};

class D3ImageData;

// One image operation, owned by the image while it waits or runs; it holds one reference
// on the image's body until the image's turn passes on.
struct D3ImageOp {
    D3ImageOp(D3ImageData* image, int operation, char with_callback);

    int operation;
    D3ImageData* image;
    Image hold;
    Image reference;
    // Encoded attribute-identifier list (boot), modification list (store), superior name
    // (create_within) or action name (actions).
    DataUnit primary;
    // Create within a superior: the attribute list sent.
    Asn1Value sent_attrs;
    DataUnit argument_text;
    Morf argument;
    char with_callback;
    // Boot: started with an attribute array (an empty one asks for no attribute).
    char with_list = 0;
    // The look-up time of the call that started the operation: a queued step and the
    // replies run within it, on whichever thread dispatches them.
    LookupTimeout::Bound lookups = LookupTimeout::current();
};

class D3ImageData : public ImageData {
  public:
    D3ImageData(const Asn1Value& oi, const Asn1Value& oc, Platform& p);
    ~D3ImageData() override;

    Asn1Value get_oc() override;
    char send_event(DataUnit type, DataUnit info, struct tm* when) override;
    char send_event(const DataUnit& type, Asn1Value& info, Asn1Value& when) override;
    char set_prop(const DataUnit& name, const DataUnit& value) override;
    char boot(double timeout) override;
    Waiter start_boot(const Callback& cb) override;
    char boot(HiDUArray attrs, double timeout) override;
    Waiter start_boot(HiDUArray attrs, const Callback& cb) override;
    char shutdown(double timeout) override;
    Waiter start_shutdown(const Callback& cb) override;
    char store(double timeout) override;
    Waiter start_store(const Callback& cb) override;
    char create(Image& ref, double timeout) override;
    Waiter start_create(Image& ref, const Callback& cb) override;
    char create_within(const DataUnit& superior, Image& ref, double timeout) override;
    Waiter start_create_within(const DataUnit& superior, Image& ref, const Callback& cb) override;
    char destroy(double timeout) override;
    Waiter start_destroy(const Callback& cb) override;
    DataUnit call(const DataUnit& action, const DataUnit& arg, double timeout) override;
    Morf call_raw(const DataUnit& action, Morf arg, double timeout) override;
    Waiter start(const DataUnit& action, const DataUnit& arg, const Callback& cb) override;
    Waiter start_raw(const DataUnit& action, Morf arg, const Callback& cb) override;
    Syntax get_param_syntax(const DataUnit& action) override;
    Syntax get_result_syntax(const DataUnit& action) override;
    char when(const DataUnit& event, const Callback& cb) override;
    Syntax get_when_syntax(const DataUnit& event) override;
    // An event about the image's object, under one of its names.
    virtual void process_event(const DataUnit& event_type, CurrentEvent& ev);

    // The queue: my_turn is true when the operation may run now (else it waits);
    // your_turn frees the running operation and lets the next one run. your_turn may free
    // the body: nothing of it is touched after the call.
    char my_turn(Waiter& w);
    void your_turn();
    void wakeup_something();
    static void restart_something_cb(void* user, void* arg);
    static void timeout_cb(void* user, void* arg);

    // Request steps: true while a reply is awaited.
    char really_boot();
    char really_shutdown();
    char really_store();
    char really_create();
    char really_create_within();
    char really_destroy();
    char really();
    char really_raw();

    // Response callbacks and reply steps.
    static void start_boot_cb(void* user, void* arg);
    static void start_store_cb(void* user, void* arg);
    static void start_create_cb(void* user, void* arg);
    static void start_create_within_cb(void* user, void* arg);
    static void start_destroy_cb(void* user, void* arg);
    static void start_cb(void* user, void* arg);
    char process_get_response(void* handle);
    char process_set_response(void* handle);
    char process_delete_response(void* handle);
    char process_action_response(void* handle, Waiter& w);
    char assert_real_val(Asn1Value& ava, char set_reply);
    char assert_unreal_val(Asn1Value& aterr);
    Syntax get_param_stuff(const DataUnit& action, const char* component, Asn1Value& action_value);

    static void do_attrchanged(void* image, void* event);
    static void do_objcreated(void* image, void* event);
    static void do_objdestroyed(void* image, void* event);

    // The number of serialised response callbacks waiting (tests).
    static unsigned long serialised_waiting();

    Waiter current;
    Blockage waiting;
    WhenList when_list;
    char busy = 0;
    VXMutex queue_lock;
    Asn1Value actual_class;
    // The image's class was learned from a reply (not given by the application): a later
    // reply that names another class the repository names is refused.
    char class_learned = 0;

  private:
    Waiter start_op(D3ImageOp* op, const Callback& cb);
    char run_step(D3ImageOp* op);
    void fail(Waiter& w, ExceptionType* e);
    ApplMessageSAP* sap();
    Asn1Value class_value();
    void send_confirmed(Message* m, CallbackFunc response, const char* file, int line);
    void send_unconfirmed(Message* m, const char* file, int line);
    Message* take_reply(void* handle);
    DataUnit build_attr_list(bool create);
    void values_forgotten(bool keep_last);
    void learn_class(ResMess* reply);
    void record_list(const Asn1Value& list, char set_reply);
    void created(ResMess* reply);
    static void finish(void* user, void* arg, int op, char serial, int fail_text);
    D3ImageData* replaced_by_ = nullptr;
};

// The text of an attribute error status: the X.711 names for 0 to 45, "???" otherwise.
const char* hi_attr_error_status_text(long status);

// ---------------------------------------------------------------------------
// Class information from the repository

class D3HiClassData : public HiClassData {
  public:
    // The class value of the name (ProcessFailX when it does not parse as a class).
    D3HiClassData(const DataUnit& name, Platform& p);
    ~D3HiClassData() override;

    // Fetches the class description once; the image bodies fill their attribute tables
    // from the names.
    void load_attr_info(ImageData* image) override;
    // Fetches once, then fills the attribute identifiers (dotted text) from the names.
    void load_attr_info();
    // The class value requests carry (fetching the description first, under the lock).
    Asn1Value oc();
    void snab_data();
    void really_snab_data();
    void parse_objectclass(const Asn1Value& reply);

    // The attribute names ("document":label; empty where none is well formed) and their
    // identifiers.
    DataUnitArray& names = info1;
    DataUnitArray& oids = info2;
    Asn1Value class_value;
    std::atomic<bool> fetched{false};

  private:
    std::recursive_mutex lock_;
};

// Whether a platform's SAP was deleted (it may no longer be used).
bool d3_sap_gone(MessageSAP* sap);

// ---------------------------------------------------------------------------
// Syntax body

class D3MorfData;

class D3SyntaxData : public SyntaxData {
  public:
    // The type written in ASN.1 type notation (no module context).
    D3SyntaxData(Platform& p, const DataUnit& type_text);
    // The type whose type value the Morf holds.
    D3SyntaxData(Platform& p, Morf& type_value);
    // A copy of the type, under the member name `name`.
    D3SyntaxData(Platform& p, const Asn1Type& type, const DataUnit& name);
    // The registered type of the named attribute.
    D3SyntaxData(const DataUnit& attribute, Platform& p);
    ~D3SyntaxData() override;

    operator void*() override;
    char is_list() override;
    char is_set() override;
    char is_sequence() override;
    char is_choice() override;
    char is_any() override;
    DataUnit get(unsigned long flags) override;

    Morf get_raw();
    Asn1Type get_type() const { return type; }
    // 0: the base type; any other value: the primitive type.
    Syntax expansion(int which);
    // The member's syntax, or an empty Syntax.
    Syntax member(const DataUnit& name);
    DataUnitArray get_member_names();
    SyntaxArray get_members();
    // Records in a CHOICE value which alternative it holds.
    void find_memname(D3MorfData* value);

    Asn1Type type;

  private:
    void build_members(const char* op);
    Asn1Kind base_kind() const;
    SyntaxArray members_;
    DataUnitArray member_names_;
    bool members_built_ = false;
    std::mutex member_lock_;
};

// The body behind a Syntax handle, null when it has none; InvalidX "Platform mismatch"
// when it belongs to another implementation.
D3SyntaxData* d3_syntax(const Syntax& s, const char* op);

// ---------------------------------------------------------------------------
// Value body

class D3MorfData : public MorfData {
  public:
    explicit D3MorfData(Syntax& s);
    D3MorfData(Syntax& s, const Asn1Value& v);
    D3MorfData(Syntax& s, const DataUnit& text);
    D3MorfData(Syntax& s, MorfArray& elements);
    ~D3MorfData() override;

    void* has_value();
    int operator==(const Morf& other) override;
    Morf set(const DataUnit& text, unsigned long flags) override;
    DataUnit get(unsigned long flags) override;
    Asn1Value get_value() override;
    void set_value(Asn1Value& v) override;
    Asn1Value get_val() { return get_value(); }
    char set_memname(const DataUnit& name);
    DataUnitArray get_member_names();

    // Scalar conversions.
    Morf set_str(const DataUnit& text, unsigned long flags) override;
    Morf set_long(long v) override;
    Morf set_gint(const GenInt& g);
    Morf set_dbl(double d);
    Morf set_any(Morf& m);
    DataUnit get_str(unsigned long flags) override;
    long get_long() override;
    GenInt get_gint();
    double get_dbl();

    // Lists and components.
    void join_array(MorfArray& elements);
    MorfArray split_array();
    Morf extract(const DataUnit& path);
    unsigned long num_elements();

    // The complete encoding; empty when there is no value.
    DataUnit octets;
    // The recorded CHOICE alternative (empty when none).
    DataUnit memname;

  private:
    D3SyntaxData* check(const char* null_text, const char* op);
    Syntax effective(unsigned long flags);
    Asn1Kind conv_kind(const Syntax& s, const char* op);
    void store_scalar(const Syntax& s, const Asn1Value& v);
    bool own_kind_tagged(const Syntax& s);
    DataUnit platform_prop(const DataUnit& name);
    void assign(const DataUnit& text, unsigned long flags);
    std::mutex value_lock_;
};

// The value body behind a Morf handle of this implementation, else null.
D3MorfData* d3_morf(const Morf& m);

// ---------------------------------------------------------------------------
// Filter evaluation against an event's object

class D3HiFilter : public Filter {
  public:
    D3HiFilter(const Asn1Value& filter, const CurrentEvent& event);
    ~D3HiFilter() override;

    FilterResult result = FR_INVALID;
    char running = 1;

    // Where the attribute values come from when the event does not carry them (the
    // object's image); null answers "no value". The default reads nothing.
    typedef Asn1Value (*ImageValueFn)(const CurrentEvent& ev, const Oid& attribute,
                                      const DataUnit& name);
    static void set_image_value_fn(ImageValueFn fn);

  protected:
    bool need_type(const Asn1Value& attr_id) override;
    bool need_value(const Asn1Value& attr_id) override;
    void end_filter(FilterResult r) override;

  private:
    CurrentEvent event_;
    struct Cache;
    Cache* cache_;
};

// ---------------------------------------------------------------------------
// Look-ups through the metadata repository's metaMgr object

// The requests' constants (built by init_oidname).
extern Asn1Value mdr_oc, mdr_oi, mdr_getOidName, mdr_getAsn1Module, mdr_getAnyType;

// Sends the look-ups on `sap` and installs the label, identifier, ANY-type and module
// hooks (always 1).
char init_oidname(MessageSAP* sap);
// The repository association's SAP (null when it is torn down); without keep_dispatch
// the waits dispatch that association.
void set_mdrsap(MessageSAP* sap, bool keep_dispatch);
void set_mysap();
void deinit_oidname();
MessageSAP* get_mysap();
// The caches alone, no request.
bool name2oid_nomdr(const DataUnit& name, Oid& oid);
bool oid2name_nonmdr(const Oid& oid, DataUnit& name);
// Empties every look-up cache.
void hook_appl_hash_cleanup();
// Files the labels and attribute types of a getObjectClass reply into the caches.
void scavenge_objectclass(const Asn1Value& description);
char load_some_module_or_other();
bool name_to_oid_hook(const DataUnit& name, Oid& oid);
bool oid_to_name_hook(const Oid& oid, DataUnit& name);
Asn1Type any_type_hook(const DataUnit& any_name, const DataUnit& defined_by, const Asn1Value& value);
Asn1Module module_lookup_hook(const Oid& module_oid, const DataUnit& module_name);
// How long a look-up waits for its reply: what is left of the calling thread's
// LookupTimeout (0 once it has run out: the look-up raises TimeoutX without sending),
// else the time hook_appl_set_timeout chose, else the default platform's DEFAULT_TIMEOUT,
// else 3600 seconds.
double hook_appl_timeout();
// A process without a platform bounds the look-ups itself (seconds; 0: as above).
void hook_appl_set_timeout(double seconds);
// The clock of the negative answers' expiry (seconds); tests replace it.
void hook_appl_set_clock(time_t (*now)());

// Opens the association to the metadata repository for a connecting platform (0 when it
// fails; init_mdr_ai(Platform*) unless replaced). Unset, the platform works without it.
extern int (*hi_d3_mdr_connect)(Platform& p);

// The platform's forms of the set-ups. init_ai first points the look-ups at `sap`
// (init_oidname), bounds the set-up by the platform's DEFAULT_TIMEOUT and fills the
// platform's login fields; 0 on failure with the platform's error code and text set.
// init_mdr_ai opens the repository link over the platform's SAP and, once it is up,
// sends the look-ups over it (set_mdrsap); 0 when the server cannot be reached. Both wait
// no longer than what is left of the calling thread's LookupTimeout (the connecting
// platform's time-out). `result`, when given, receives what init_ai of AiClient.h gave
// back (the set-up's outcome and bound among it).
struct AiConnection;
int init_ai(const DataUnit application_type, Address server, ApplMessageSAP* sap, Platform* platform,
            AiConnection* result = nullptr);
int init_mdr_ai(Platform* platform);
bool get_mdr_server_address(Platform* platform);

// Marks a platform's SAP live (attached) or gone (deleted).
void d3_sap_live(MessageSAP* sap, bool live);

// Empties the syntax cache and the callback counts (the platform clean-up calls it).
void hi_d3_hash_cleanup();
// Installs the body factory of this implementation (done when the library is loaded).
void hi_d3_install();

// ---------------------------------------------------------------------------
// Album body

// A derivation text taken apart: base object, scope, depth range (full names) and filter.
struct D3Derivation {
    Asn1Value base;
    MessScope scope;
    unsigned long min_depth = 0;
    unsigned long max_depth = 0;
    Asn1Value filter;  // empty: no filter
};
// Reads the whole text or raises InvalidX (nothing is kept from a refused text).
D3Derivation d3_parse_derivation(D3PlatformData* p, const DataUnit& text);
// The filter text of "CMISFilter(" text ")" starting at `from`: the copy up to the closing
// parenthesis (quoted stretches copied whole); false when the text ends, or meets a "}"
// at depth 0, before it.
bool d3_filter_text(const std::string& from, std::string& out);
// Relative names of an object instance counted on its full name (a local name has the
// local system's name before it).
unsigned long d3_full_depth(const Asn1Value& oi);

// The event callbacks of an image body of this implementation; null for another body.
WhenList* d3_image_when_list(Image& image);

// The number of albums in track mode TRACK with a filter; changed under event_vars_lock.
extern int tracked_filter_albums;

class D3AlbumOp;

class D3AlbumData : public AlbumData {
  public:
    D3AlbumData(Platform& p, const DataUnit& nickname);
    ~D3AlbumData() override;

    Album snapshot(const DataUnit& nickname) override;
    char derive(double timeout) override;
    Waiter start_derive(const Callback& cb) override;
    char derive(HiDUArray names, double timeout) override;
    Waiter start_derive(HiDUArray names, const Callback& cb) override;
    Waiter start_m_get(HiDUArray names, const Callback& cb) override;
    Waiter start_m_set(AttrModifierQueue& mods, const Callback& cb, const DataUnit& extra) override;
    Waiter start_m_action(const DataUnit& action, const DataUnit& arg, const Callback& cb,
                          const DataUnit& extra) override;
    Waiter start_m_action_raw(const DataUnit& action, Morf arg, const Callback& cb,
                              const DataUnit& extra) override;
    Waiter start_m_delete(const Callback& cb) override;
    char set_prop(const DataUnit& name, const DataUnit& value) override;
    DataUnit get_prop(const DataUnit& name) override;
    Waiter all_start_destroy(const Callback& cb) override;
    char when(const DataUnit& event, const Callback& cb) override;
    Syntax get_when_syntax(const DataUnit& event) override;
    void clude_event(const DataUnit& event, Image& image) override;
    // One event of the platform (tracking albums) or of a member image.
    virtual void process_event(const DataUnit& name, CurrentEvent& ev);
    // Whether the event's object belongs to the derivation.
    char matches_derivation(CurrentEvent& ev);
    static void do_objcreated(void* album, void* event);
    static void do_objdestroyed(void* album, void* event);

    // The reply queue: interpretations of this album's replies run one at a time.
    void queue_reply(D3AlbumOp* op, Message* m);
    void wakeup_something();
    bool has_filter();
    D3PlatformData* d3platform();

    // Guarded by the body mutex (count_mutex).
    DataUnit base;  // BER of the base object's instance; empty until a derivation is set
    unsigned long min_depth = 0;
    unsigned long max_depth = 0;
    Asn1Value filter;
    MessScope scope;
    Asn1Value actual_class;
    WhenList when_list;
    Blockage reply_queue;
    // An interpretation of a reply is queued on the run queue or running.
    bool busy = false;
    std::mutex busy_lock;
};

