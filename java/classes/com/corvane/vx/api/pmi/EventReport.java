package com.corvane.vx.api.pmi;

/** One event of the management API as the bridge hands it to the listeners of a key. */
public class EventReport {
    /** Set by a test to make the next report's construction fail (the bridge drops that event). */
    static volatile boolean refuseNext = false;

    public final String name;
    public final String objectName;
    public final String objectClass;
    public final AbstractDataRmi data;
    /** Morf handle of the event's information; the listener releases it through AbstractDataImpl. */
    public final int info;

    public EventReport(String name, String objectName, String objectClass, AbstractDataRmi data, int info) {
        if (refuseNext) {
            refuseNext = false;
            throw new IllegalStateException("event report refused");
        }
        this.name = name;
        this.objectName = objectName;
        this.objectClass = objectClass;
        this.data = data;
        this.info = info;
    }

    @Override
    public String toString() {
        return name + " " + objectName + " " + objectClass + " " + info;
    }
}
