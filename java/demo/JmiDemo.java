import com.corvane.vx.api.pmi.AbstractDataImpl;
import com.corvane.vx.api.pmi.EventReport;
import com.corvane.vx.api.pmi.JmaEvents;
import com.corvane.vx.api.pmi.MOHandleImpl;
import com.corvane.vx.api.pmi.PlatformImpl;
import com.corvane.vx.api.pmi.VxjmiException;

import java.util.ArrayList;
import java.util.List;

/**
 * The demonstration's Java application on the bridge: it logs in, reads the system,
 * creates and deletes a test object below it and prints the events it received.
 *
 *   JmiDemo <application> <user> <password>
 *
 * Each step prints one line; the status is 0 when every step answered, 1 otherwise.
 */
public final class JmiDemo {
    static final double T = 60.0;
    static final String SYS = "/systemId=name:\"sys\"";
    static final List<EventReport> events = new ArrayList<>();

    static void say(String what) {
        System.out.println("JmiDemo: " + what);
    }

    public static void main(String[] a) {
        try {
            PlatformImpl p = new PlatformImpl();
            p.platConnect("localhost", a[0], a[1], a[2], T);
            say("logged in as " + a[1] + " to " + p.getMisName());
            for (String key : new String[] {"events"}) JmaEvents.listen(key, events::add);
            p.addObjectCreationListener("events");
            p.addAttributeValueChangeListener("events");
            p.addObjectDeletionListener("events");

            MOHandleImpl sys = new MOHandleImpl();
            sys.MOHandle_native_without_oc(SYS);
            sys.MGet(new String[] {"systemId", "operationalState"}, T);
            say("read the system: systemId=" + sys.getStr("systemId") + " operationalState="
                + sys.getStr("operationalState"));

            String name = SYS + "/vxPerfID=\"jmiDemo\"";
            MOHandleImpl perf = new MOHandleImpl();
            perf.MOHandle_native(name, "vxPerfTestVolatile");
            perf.setStr("vxPerfSingleAttribute", "\"from Java\"");
            perf.MCreate(T);
            say("created " + perf.getObjectName());
            say("vxPerfAction answers " + perf.MAction("vxPerfAction", "\"hello from Java\"", T));
            perf.MDelete(T);
            say("deleted it");

            long end = System.nanoTime() + 5_000_000_000L;
            while (events.size() < 2 && System.nanoTime() < end) JmaEvents.pump(100);
            for (EventReport r : events) {
                say("received " + r.name + " about " + r.objectName);
                AbstractDataImpl.releaseMorf(r.info);
            }
            if (events.isEmpty()) say("received no event");
            System.out.flush();
            System.exit(events.isEmpty() ? 1 : 0);
        } catch (VxjmiException e) {
            say("ERROR " + e.getMessage());
            System.exit(1);
        }
    }
}
