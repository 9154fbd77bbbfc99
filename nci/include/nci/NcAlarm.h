// Request managers: the client objects of the ZUZ server's minigerImplementation objects,
// one per request template and MIS, which start, delete, list and inspect running
// requests and report their creation and deletion by events.
//
//   NC_AlarmData        body: the template the manager runs and its running requests
//   NC_Alarm            handle over one manager's image
//   NC_AlarmContainer   the managers of one MIS, kept from its album's inclusions
//
// Creation and deletion wait for the server with a tick that extends the wait while the
// server is heard from, up to VX_NCI_MAX_WAIT seconds in all (600 by default).
#pragma once

#include <string>

#include "nci/NcDefn.h"
#include "nci/NcMosi.h"

class NC_AlarmData : public CountedData<NC_AlarmData> {
  public:
    NC_AlarmData() { next_id(); }
    NC_AlarmData(const NC_AlarmData&) : CountedData<NC_AlarmData>() { next_id(); }
    NC_AlarmData& operator=(const NC_AlarmData&) {
        nn_id_ = 0;
        next_id();
        return *this;
    }
    ~NC_AlarmData() override = default;

    GenericData* clone(int) override;
    void copy(NC_AlarmData*, int);
    // "Defintion not specified." without a template.
    char validate(DataUnit& err) override;
    // Records the template's implementation information as the manager's new value.
    char data2image(Image& i, DataUnit& err) override;

    NC_Defn defn;
    NC_MosiContainer mosis;
};

class NC_Alarm : public NC_GenericImage {
  public:
    static const char* const MGR_NAME;
    static const char* const MGR_DEF_INST;
    static const char* const MGR_POLL_INTERVAL;
    static const char* const MGR_OPER_STATE;
    static const char* const MGR_ADMIN_STATE;
    static const char* const MGR_IMPL_INFO;
    static const char* const MGR_REQ_INFO_LIST;
    static const char* const MGR_STATES_CHOICE;
    static const char* const MGR_STATE_ID;
    static const char* const MGR_STATE_IMPL;
    static const char* const MGR_ST_POLL_INTERVAL;
    static const char* const MGR_SEVERITY_VALUE;
    static const char* const MGR_DEF_TRANS_CHOICE;
    static const char* const MGR_COND;
    static const char* const MGR_ACTION;
    static const char* const MGR_TO_STATE_ID;
    static const DataUnit NC_REQUESTS_CREATION;
    static const DataUnit NC_REQUESTS_DELETION;

    NC_Alarm() : NC_GenericImage(NC_ALARM_TYPE) {}
    NC_Alarm(const DataUnit& objname, const DataUnit& objclass)
        : NC_GenericImage(NC_ALARM_TYPE, objname, objclass) {}
    explicit NC_Alarm(Image& i) : NC_GenericImage(NC_ALARM_TYPE, i) {}
    NC_Alarm(const NC_Alarm& o) = default;
    NC_Alarm& operator=(const NC_Alarm& o) = default;
    ~NC_Alarm() override = default;

    NC_Alarm* castToAlarm() override { return this; }
    NC_GenericOps* clone(int deep) override;
    NC_Alarm Dup();
    void copy(NC_Alarm* other, int deep);
    GenericData* alloc_data() override { return new NC_AlarmData; }

    char set_defn_inst(NC_Defn& d);
    NC_Defn defn_inst();
    int num_mosis() const;
    NC_MosiContainer mosi_container();
    void init_mosi_container(Morf& list, DataUnit& manager);
    using NC_GenericImage::image2data;
    // Loads the template named by "defInstance" (with the manager's connection
    // hierarchy in front).
    char image2data(Image& i, DataUnit& objname);

    // Creates the manager in the MIS and waits for the server (Create), or in two halves
    // for a caller that must not wait: start_create sends the create and returns its
    // Waiter (empty, with err, when nothing was sent); a create of the same manager in
    // progress is joined instead, its Waiter returned and *joined set to its creator.
    // Once that Waiter has completed, end_create (answered: it completed without error)
    // enters the manager in its container, or takes the joined creator's, and says
    // whether it was made.
    char Create(const DataUnit& mis, DataUnit& err) override;
    Waiter start_create(const DataUnit& mis, DataUnit& err, NC_Alarm** joined);
    char end_create(const DataUnit& mis, NC_Alarm* joined, bool answered, DataUnit& err);
    char Delete(DataUnit& err) override;
    char DeleteAlarm(DataUnit& err);
    char Store(DataUnit& err) override;

    static Asn1Value build_create_action_arg_elem(const DataUnit& handle, const Asn1Value& object);
    static void register_nc_request_events_callbacks();
    static void process_nc_request_creation_event(void* context, void* event);
    static void process_nc_request_deletion_event(void* context, void* event);
    static MorfArray get_req_status_set(void* event);
    // Whether a value of statuses (a creation or deletion report's information, or the
    // reply of createNCRequests, which carries the same) reads whole: a set of (handle,
    // BOOLEAN status, ...), maybe empty.
    static bool req_statuses_readable(const Asn1Value& set);

    // The actions; an error reply (or an error of the API) raises NCException.
    Morf create_nc_requests(const Asn1Value& arg);
    Waiter create_nc_requests_async(const Asn1Value& arg);
    Morf delete_nc_requests(const Asn1Value& arg);
    Morf get_nc_request_list(const Asn1Value& arg);
    Waiter get_nc_request_list_async(const Asn1Value& arg);
    Morf get_nc_requests_info(const Asn1Value& arg);

    // The longest a create or delete waits in all, in seconds (VX_NCI_MAX_WAIT).
    static double max_wait();

  private:
    NC_AlarmData* body() const { return static_cast<NC_AlarmData*>(dataptr()); }
    Morf act(const char* action, const Asn1Value& arg);
    Waiter act_async(const char* action, const Asn1Value& arg);
};

class NC_AlarmContainer : public NC_GenericAlbum {
  public:
    NC_AlarmContainer() : NC_GenericAlbum(NC_ALARM_CONTAINER_TYPE) {}
    NC_AlarmContainer(const DataUnit& name, const DataUnit& fdn, const DataUnit& oc);
    NC_AlarmContainer(const NC_AlarmContainer& o) = default;
    ~NC_AlarmContainer() override;

    NC_AlarmContainer* castToAlarmContainer() override { return this; }
    void image_included_cb(CurrentEvent& ev) override;
    void image_excluded_cb(CurrentEvent& ev) override;
    void when_ticked_cb() override;

    NC_Alarm find(const char* name);
    static NC_GenericImage* new_alarm(DataUnit objname, DataUnit objclass);
    static NC_GenericImage* new_cpy_alarm(Image& i);
    NC_Alarm create_new(Image& i);
    NC_Alarm nc_create_new(const char* name, const char* descr);
    // NCException "Could not find the relevant minigerImplementation object" when no
    // member runs the template.
    NC_Alarm get_miniger(const char* templ) const;
    static NC_Alarm get_miniger_by_req_handle(const DataUnit& handle);

    // Stores the waiter of a create or delete, whose wait ends at the latest at `cap`
    // seconds from now.
    void start_wait(Waiter& w, double cap);

  private:
    double deadline_ = 0;  // monotonic seconds
};

// A new request-manager client object for the template on the MIS, not yet created
// there; empty (with nci_error_reason) on failure.
NC_Alarm ncAlarm_Create(NC_Defn& defn, const DataUnit& mis);
