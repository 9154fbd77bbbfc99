package com.corvane.vx.api.pmi;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The Java adapter's side of event delivery: listeners registered under a key receive
 * the reports the bridge sends for that key. Loading this class loads the adapter
 * library before the bridge, as the bridge needs the adapter's virtual machine pointer.
 */
public final class JmaEvents {
    public interface Listener {
        void event(EventReport report);
    }

    private static final Map<String, List<Listener>> listeners = new HashMap<>();

    static {
        System.loadLibrary("vxjma");
        System.loadLibrary("vxjmi");
    }

    private JmaEvents() {}

    /** Makes sure both libraries are loaded. */
    public static void load() {}

    public static synchronized void listen(String key, Listener l) {
        listeners.computeIfAbsent(key, k -> new ArrayList<>()).add(l);
    }

    /** Called by the adapter library on the thread that dispatches the event, once per report. */
    public static void dispatch(String key, EventReport report) {
        List<Listener> ls;
        synchronized (JmaEvents.class) {
            List<Listener> found = listeners.get(key);
            ls = found == null ? List.of() : new ArrayList<>(found);
        }
        // Every listener gets the report; the first failure is passed on afterwards (the
        // adapter prints it).
        RuntimeException failed = null;
        for (Listener l : ls) {
            try {
                l.event(report);
            } catch (RuntimeException e) {
                if (failed == null) failed = e;
            }
        }
        if (failed != null) throw failed;
    }

    /** Runs the management API's dispatch on this thread for up to ms milliseconds. */
    public static native void pump(int ms);
}
