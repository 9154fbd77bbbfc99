// The attribute secretaries of discriminators: "discrim-attr" keeps discriminatorConstruct,
// administrativeState and operationalState and is itself the discriminator's event sieve;
// "discrimId-attr" and "logId-attr" keep the naming attributes discriminatorId and logId.
// The values are stored by the sub-secretary ("VX", "persist-attr").
//
// The discriminator secretary talks to the instance that owns it through commands sent
// with call_moi to the owner's invoke_moi:
//   discriminator_match (Message*)   the sieve accepted this event
//   use_eds_check (null)             does the owner use the event distribution server?
//   add_to_eds / change_in_eds / delete_from_eds (new EdsData*, the owner takes it over)
//
// A discriminator served locally moves its sieve between the active and inactive queues
// as its states change; one served by the event distribution server leaves the local
// queues for good at its first state change and registers there instead.
//
// Single-threaded (the server's dispatch loop).
#pragma once

#include "mis/AttrSecty.h"
#include "mis/EdsIntf.h"
#include "mis/OmniSieve.h"
#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"
#include "pmi/Debug.h"

extern const Command discriminator_match;
extern const Command use_eds_check;
extern const Command add_to_eds;
extern const Command change_in_eds;
extern const Command delete_from_eds;

// The states and construct of a discriminator and its sieve, with what the owner is told.
// The secretary below supplies the owner and the stored values.
class DiscrimSieve : public OmniSieveQ {
  public:
    // Local values of the attributes.
    enum { CONSTRUCT = 0, ADMIN_STATE = 1, OPER_STATE = 2 };

    DiscrimSieve();
    virtual ~DiscrimSieve();

    // 1 on success; on failure 0 with the reason as the current error.
    char read_attr(uint32_t local, Asn1Value& value);
    char write_attr(uint32_t local, const Asn1Value& value);
    // Loads the states on first use.
    char init_discrim();

    void eds_add();
    void eds_remove();
    void eds_change(const Asn1Value& old_construct, const Asn1Value& new_construct);

    char deliver_event(Message* event, void* notif) override;
    void SetLogRecordEvent(char on) override;
    void SetAccessControlEvent(char on) override;
    void SetAllAlarmRecords(char value) override;
    void eds_state_update(ADMIN_VAL admin, OPER_VAL oper) override;

    // The owner's pending-add continuation (run with its own user pointer).
    Callback pending_add_cb;
    bool uses_eds() const { return uses_eds_ != 0; }
    bool registered() const { return registered_ != 0; }
    bool off_local_queues() const { return off_queues_ != 0; }
    void* last_notif() const { return last_notif_; }

  protected:
    // The owner's answer to a command; the stored value of an attribute.
    virtual bool owner_command(const Command& cmd, void* arg) = 0;
    virtual bool stored_read(uint32_t local, Asn1Value& value) = 0;
    virtual bool stored_write(uint32_t local, const Asn1Value& value) = 0;

  private:
    void send(const Command& cmd, EdsData* data);
    void flag_changed(bool now_set);
    Asn1Value held_oper_;
    Asn1Value held_admin_;
    int init_pending_ = 1;
    void* last_notif_ = nullptr;
};

class DiscriminatorAttrSecty : public AttrSecty, public DiscrimSieve {
  public:
    DiscriminatorAttrSecty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);

    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;
    // Passes the command on to the owning instance.
    bool call_moi(void* secty, const Command& cmd, void* arg) override;

  protected:
    bool owner_command(const Command& cmd, void* arg) override;
    bool stored_read(uint32_t local, Asn1Value& value) override;
    bool stored_write(uint32_t local, const Asn1Value& value) override;
};

class DiscIdSecty : public AttrSecty {
  public:
    using AttrSecty::AttrSecty;
    static AttrSecty* new_secty(ObjMethMOI& moi, const AttrSecty* above, const AttrSectyTmpl& tmpl);
    bool read(const AttrSectyInfo& e, Asn1Value& value) override;
    bool write(const AttrSectyInfo& e, const Asn1Value& value) override;

  private:
    Asn1Value held_;
};

// The start-up step "Discriminator": enters the three secretary definitions.
char discriminator_init(void*);
