// The data-collector daemon's mirror of the server's objects: the one collector object
// (`DataCollector`), its entry objects (`DataCollectorEntry`, each one collection
// request) and the objects each entry monitors (`RequestData`).
//
// Everything runs on the daemon's one thread from the management API's dispatch loop. A
// blocking call (boot, store, derive) dispatches further callbacks, so an entry's change
// or deletion can arrive while a pass of that entry runs: the deletion, a schedule change
// and a rebuild of the monitored objects or the graphs then wait for the pass's end.
#pragma once

#include <sys/time.h>

#include <rw/cstring.h>

#include <vector>

#include "DatadGraph.h"
#include "datad_files.h"
#include "datad_schedule.h"
#include "datad_text.h"
#include "pmi/Album.h"
#include "pmi/Asn1Value.h"
#include "pmi/HashTable.h"
#include "pmi/Image.h"
#include "pmi/Platform.h"

class DataCollectorEntry;

// One monitored object of an entry with the attributes collected from it.
class RequestData : public Image {
  public:
    RequestData(const Image& image, HiDUArray& attributes, DatadGraphList* graphs);

    // Fetches the listed attributes from the server.
    void update_attributes_values();
    HiDUArray get_attributes() const;
    // The data-log text of the object (one pass).
    RWCString collect_data(long flags);
    // The report row of the object (one pass); sets the agent's address and RPC number.
    RWCString collect_data_in_qlm_format(long flags);
    // Whether the attribute's type is INTEGER or REAL.
    char is_graphable(const DataUnit& attribute);
    void set_existence(char e) { exists_ = e; }
    char real_exists() const { return exists_; }
    const timeval& get_start_time() const { return startTime_; }
    long get_count() const { return count_; }

  private:
    RWCString value_text(const DataUnit& attribute);
    void feed_graphs(size_t attribute, const RWCString& value);

    std::vector<DataUnit> attributes_;
    DatadGraphList* graphs_;
    std::vector<int> datasetIndices_;
    char exists_ = 0;
    timeval startTime_{};
    long count_ = 0;
};

// The agent of the object last formatted as a report row.
extern RWCString dc_snmp_agent_ip_addr;
extern long rpc_agent_number;

// The type kind of an attribute's values (DatadKind), or kKindUnknown.
int dc_attribute_kind(const DataUnit& attribute);

// A typed table keyed by object instance (heap Asn1Value keys, owned).
template <class V, void (*DelV)(void*)>
class Asn1ValueHash {
  public:
    Asn1ValueHash() : table_(cmp_ois_fn(), delasn_fn(), DelV) {}
    void store(Asn1Value* key, V* value) { table_.store(key, hash_of(key), value); }
    V* fetch(const Asn1Value& key) const {
        return static_cast<V*>(table_.fetch(const_cast<Asn1Value*>(&key), hash_of(&key)));
    }
    void destroy(const Asn1Value& key) { table_.destroy(const_cast<Asn1Value*>(&key), hash_of(&key)); }
    void clear() { table_.clear(); }
    // Every value, in the table's order.
    std::vector<V*> values();

  private:
    static HashImpl::CompareFn cmp_ois_fn();
    static HashImpl::DeleteFn delasn_fn();
    static uint32_t hash_of(const Asn1Value* key);
    HashImpl table_;
};

void delRequestData(void* p);
void delDataCollectorEntry(void* p);
using Asn1ValueRequestData_hash = Asn1ValueHash<RequestData, delRequestData>;
using Asn1ValueDataCollectorEntry_hash = Asn1ValueHash<DataCollectorEntry, delDataCollectorEntry>;

class DataCollectorEntry : public Image, public ScheduledRequest {
  public:
    enum DCRequestState { disabled = 0, waiting = 1, running = 2, finished = 3 };
    enum DCOperationState { idle = 0, collecting = 1 };

    explicit DataCollectorEntry(const Image& image);
    ~DataCollectorEntry() override;

    DataUnit get_str(const DataUnit& attribute);
    long get_long(const DataUnit& attribute);
    // The attribute as a local time; an unreadable one is 10 October 5555, 10:10:10.
    time_t get_time(const DataUnit& attribute);
    Asn1Value get_objectinstance() const { return oi_; }
    char get_delete_entry_flag() const override { return deleteEntryFlag_; }
    void set_delete_entry_flag(char f) { deleteEntryFlag_ = f; }
    int get_operation_state() const override { return operationState_; }
    void set_operation_state(int s) override { operationState_ = static_cast<DCOperationState>(s); }
    DCRequestState get_requeststate() const { return requestState_; }
    void set_requeststate(int s);

    // One collection pass: the report log or the data log, as "requestFlag" says.
    void collect_data(int more);
    // Rebuild the monitored objects / the graphs (after the pass when one runs).
    void change_requestinfo();
    void change_grapher_info();
    RequestData* get_requestdata(const Asn1Value& oi) { return requestData_.fetch(oi); }
    void update_attributes_values(RequestData* r) { r->update_attributes_values(); }
    void moi_created(void* event);
    void moi_deleted(void* event);
    void moi_changed(void* event);

    // The image of the object created again while this entry's pass ran.
    void set_replacement(const Image& i) { replacement_ = i; }
    Image get_replacement() const { return replacement_; }
    DatadGraphList* graph_list() const { return graphList_; }
    size_t num_requestdata() { return requestData_.values().size(); }

    // ScheduledRequest
    bool entry_locked() override;
    time_t request_start() override { return get_time("requestStart"); }
    time_t request_stop() override { return get_time("requestStop"); }
    long request_interval() override { return get_long("requestInterval"); }
    int get_request_state() const override { return requestState_; }
    void store_request_state(int s) override { set_requeststate(s); }
    void run_pass(int more) override { collect_data(more); }

  private:
    void init_request_info();
    // The elements of a list-valued attribute; false (written to the debug output) when
    // it cannot be read or is not a list.
    bool list_elements(const char* attr, HiArray<Morf>& elems);
    void init_grapher_info();
    void extract_grapher_info(std::vector<RWCString>& hosts, std::vector<unsigned long>& rpcs);
    void store_grapher_info();
    void report_log_pass(int more, long flags);
    void data_log_pass(long flags);
    void finish_pass();
    // Whether the pass may write the file as a log of that kind (EntryLog::ready).
    bool log_file_ready(const std::string& file, LogKind kind, unsigned long max);

    Album moiAlbum_;
    Asn1ValueRequestData_hash requestData_;
    DCRequestState requestState_ = waiting;
    DatadGraphList* graphList_ = nullptr;
    char deleteEntryFlag_ = 0;
    DCOperationState operationState_ = idle;
    Asn1Value oi_;
    bool requestInfoChanged_ = false, grapherInfoChanged_ = false;
    Image replacement_;
    EntryLog log_;  // the log file, and what was told of it
};

class DataCollector {
  public:
    enum DCAdministrativeState { locked = 0, unlocked = 1, shuttingDown = 2 };

    DataCollector(Platform& platform, Image& image, int debug);
    ~DataCollector();
    DataCollector(const DataCollector&) = delete;
    DataCollector& operator=(const DataCollector&) = delete;

    static void set_admin_state(DCAdministrativeState s) { adminState_ = s; }
    static DCAdministrativeState get_admin_state() { return adminState_; }
    static void destroy_entry(const Asn1Value& oi);
    static DataCollectorEntry* find_entry(const Asn1Value& oi) { return requests().fetch(oi); }
    static void collect_data(DataCollectorEntry* e, int more) { e->collect_data(more); }
    static void change_requestinfo(DataCollectorEntry* e) { e->change_requestinfo(); }
    static void change_grapher_info(DataCollectorEntry* e) { e->change_grapher_info(); }
    static void process_request(DataCollectorEntry* e);
    static void timer_callback(void* entry, void* call_data);

    static void datacollectorentry_created(void* data, void* event);
    static void datacollectorentry_deleted(void* data, void* event);
    static void datacollectorentry_changed(void* data, void* event);

    // The table of live entries.
    static Asn1ValueDataCollectorEntry_hash& requests();
    // The scheduler's clock and timers; tests replace them.
    static void set_scheduler_port(SchedulerPort* port);
    static SchedulerPort& scheduler_port();

    // Builds, files and starts the entry of the object (replacing a filed one).
    static void entry_created(Image& image);

  private:

    Platform platform_;
    Image image_;
    Album album_;
    static DCAdministrativeState adminState_;
};

// The collector object's callbacks (registered by the daemon's start-up).
void dc_datacollector_created(void* data, void* event);
void dc_datacollector_deleted(void* data, void* event);
void dc_datacollector_changed(void* data, void* event);
void dc_moi_created(void* entry, void* event);
void dc_moi_deleted(void* entry, void* event);
void dc_moi_changed(void* entry, void* event);

// The daemon's process-wide state (vx_datad's main sets it).
extern int debugging_on;
extern DataCollector* datacollector;
extern char vx_server_ip_addr[40];
extern Platform* dc_platform;
// The catalogue text of set `set`, message `n`, or the default.
const char* dc_message(int set, int n, const char* text);

// The name of the collector object and of its album's derivation.
extern const char* const kDataCollectorName;
