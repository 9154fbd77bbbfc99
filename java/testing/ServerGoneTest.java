package com.corvane.vx.api.pmi;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * The operations of an enumerated collection once the object server is gone. The program
 * connects, makes a collection of the system, reads it once, gives it a pending change,
 * prints "GONE READY" and waits for a line on its standard input (the object server has
 * been stopped meanwhile); it then runs MGet with a time-out of 3 seconds and prints
 * "GONE stopped MGet <outcome>", and waits for a second line (the object server has been
 * killed meanwhile); it then runs MGet, MSet and MAction on the collection and prints
 * "GONE <operation> <outcome>" for each; after a third line (the object server runs again)
 * it runs MGet once more and prints "GONE again MGet <outcome>". An outcome is "EXC <text>" for the bridge's
 * exception, "RETURNED" when the call returned, "OTHER <class>: <text>" for any other
 * throwable.
 *
 *   ServerGoneTest <application> <user> <password> <time-out in seconds>
 */
public final class ServerGoneTest {
    static String outcome(Runnable call) {
        try {
            call.run();
            return "RETURNED";
        } catch (VxjmiException e) {
            return "EXC " + e.getMessage();
        } catch (Throwable t) {
            return "OTHER " + t.getClass().getName() + ": " + t.getMessage();
        }
    }

    public static void main(String[] a) throws java.io.IOException {
        double t = Double.parseDouble(a[3]);
        PlatformImpl p = new PlatformImpl();
        Check.yes("connect", p.platConnect("localhost", a[0], a[1], a[2], t));
        MOHandleImpl sys = EndToEndTest.handle(EndToEndTest.SYS, null);
        MOHCollectionEnumImpl named = new MOHCollectionEnumImpl();
        Check.yes("enumerated collection", named.mne_native());
        named.include_native(sys);
        named.MGet(t);
        Check.yes("the system read", !sys.getStr("systemId").isEmpty());
        sys.setStr("administrativeState", "unlocked");
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        System.out.println("GONE READY");
        System.out.flush();
        in.readLine();
        System.out.println("GONE stopped MGet " + outcome(() -> named.MGet(3.0)));
        System.out.flush();
        in.readLine();
        System.out.println("GONE MGet " + outcome(() -> named.MGet(t)));
        System.out.println("GONE MSet " + outcome(() -> named.MSet(t)));
        System.out.println("GONE MAction " + outcome(() -> named.MAction("vxPerfAction", "\"ping\"", t)));
        System.out.flush();
        in.readLine();
        System.out.println("GONE again MGet " + outcome(() -> named.MGet(t)));
        System.out.flush();
        named.releaseAlbum(named.albumHandle);
        sys.releaseImage(sys.imageHandle);
        Check.done("ServerGoneTest");
    }
}
