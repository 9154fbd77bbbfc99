// The schedule and destination attribute secretaries of forwarding discriminators.
//
// "scheduling-pkgs-attr" keeps availabilityStatus, startTime, stopTime, intervalsOfDay
// and weekMask: availabilityStatus is computed from the schedule and the local clock
// (eds_is_available) each time it is read; a schedule is checked before it is stored
// (no interval that crosses midnight; on a change, a stop after the start and never
// NULL); and a start, stop or week mask that replaces a known one is handed to the
// owning instance as one change_in_eds command with a new EdsData (the owner takes it
// over). Values written at creation send nothing: the owner's add carries them. An
// empty startTime at creation stores the current local time. intervalsOfDay holds no
// schedule: it reads as absent and a present value is refused.
//
// "bkup-destination-attr" keeps activeDestination and backUpDestinationList,
// "duration-attr" keeps startTime and stopTime; both only keep copies of what the store
// holds and send nothing.
//
// The values are stored by the sub-secretary ("VX", "persist-attr"). Errors are recorded
// in the current frame unless one is already there, and the call answers false.
// Single-threaded (the server's dispatch loop).
#pragma once

#include <cstdint>

#include "mis/AttrSecty.h"
#include "mis/EdsIntf.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"

class Command;

// The schedule of one instance, with what the owner is told. The secretary below
// supplies the owner and the stored values.
class SchedulingPkgs {
  public:
    // Local values of the attributes.
    enum { AVAILABILITY = 0, START = 1, STOP = 2, INTERVALS = 3, WEEKMASK = 4 };

    virtual ~SchedulingPkgs();

    bool read_attr(uint32_t local, Asn1Value& value);
    bool write_attr(uint32_t local, const Asn1Value& value);
    bool store_attr(uint32_t local, const Callback& done);

    static bool is_available(const Asn1Value& start, const Asn1Value& stop,
                             const Asn1Value& intervals, const Asn1Value& weekmask);
    static bool check_week_day(unsigned char daymask, int weekday);
    // The current week mask holds no interval whose start is after its end.
    bool weekmask_check();

    const Asn1Value& get_start_time() const { return start_; }
    const Asn1Value& get_stop_time() const { return stop_; }
    const Asn1Value& get_intervals_of_day() const { return intervals_; }
    const Asn1Value& get_weekmask() const { return weekmask_; }

    void eds_change_duration(const Asn1Value& prev_start, const Asn1Value& start,
                             const Asn1Value& prev_stop, const Asn1Value& stop);
    void eds_change_weekmask(const Asn1Value& prev, const Asn1Value& current);
    void eds_change_intervals(const Asn1Value& prev, const Asn1Value& current);
    void eds_add() {}
    void eds_remove() {}

  protected:
    virtual bool owner_command(const Command& cmd, void* arg) = 0;
    virtual bool stored_read(uint32_t local, Asn1Value& value) = 0;
    virtual bool stored_write(uint32_t local, const Asn1Value& value) = 0;
    virtual bool stored_store(uint32_t local, const Callback& done) = 0;

  private:
    bool fill(uint32_t local, Asn1Value& copy);
    bool write_time(uint32_t local, const Asn1Value& value, Asn1Value& copy, Asn1Value& prev);
    // Puts back the values a refused store would otherwise leave in the copies.
    void undo_duration();
    void undo_weekmask();

    Asn1Value prev_start_;
    Asn1Value prev_stop_;
    Asn1Value start_;
    Asn1Value stop_;
    Asn1Value intervals_;
    char duration_changed_ = 0;
    char duration_first_set_ = 0;
    char weekmask_changed_ = 0;
    char weekmask_first_set_ = 0;
    // Written since the last store: a refused store puts the previous value back.
    char start_written_ = 0;
    char stop_written_ = 0;
    Asn1Value weekmask_;
    Asn1Value prev_weekmask_;
};

class SchedulingPkgsAttrSecty : public AttrSecty, public SchedulingPkgs {
  public:
    SchedulingPkgsAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);

    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool store(const AttrSectyInfo& e, const Callback& done) override;
    // Passes the command on to the owning instance.
    bool call_moi(void* secty, const Command& cmd, void* arg) override;

  protected:
    bool owner_command(const Command& cmd, void* arg) override;
    bool stored_read(uint32_t local, Asn1Value& value) override;
    bool stored_write(uint32_t local, const Asn1Value& value) override;
    bool stored_store(uint32_t local, const Callback& done) override;
};

// Two attributes kept as copies of the stored values: the first read fills a copy, a
// write replaces it once the store took the value.
class AttrCopies {
  public:
    virtual ~AttrCopies();
    bool read_attr(uint32_t local, Asn1Value& value);
    bool write_attr(uint32_t local, const Asn1Value& value);
    const Asn1Value& copy(uint32_t local) const { return copies_[local & 1]; }

  protected:
    virtual bool stored_read(uint32_t local, Asn1Value& value) = 0;
    virtual bool stored_write(uint32_t local, const Asn1Value& value) = 0;

  private:
    Asn1Value copies_[2];
};

// Both secretaries below pass their copies' reads and writes to the sub-secretary.
class CopiesAttrSecty : public AttrSecty, public AttrCopies {
  public:
    CopiesAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl,
                    const char* name);
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    bool call_moi(void* secty, const Command& cmd, void* arg) override;

  protected:
    bool stored_read(uint32_t local, Asn1Value& value) override;
    bool stored_write(uint32_t local, const Asn1Value& value) override;
};

class BkupDestinationAttrSecty : public CopiesAttrSecty {
  public:
    enum { ACTIVE = 0, BACKUPS = 1 };
    BkupDestinationAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    const Asn1Value& get_active_dest() const { return copy(ACTIVE); }
    const Asn1Value& get_bkup_dest_list() const { return copy(BACKUPS); }
};

class DurationAttrSecty : public CopiesAttrSecty {
  public:
    enum { START = 0, STOP = 1 };
    DurationAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
};

// The start-up steps "SchedulingPkgs", "BkupDestination" and "Duration": each enters its
// secretary definition.
char scheduling_pkgs_init(void*);
char bkup_destination_init(void*);
char duration_init(void*);
