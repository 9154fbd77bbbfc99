package com.corvane.vx.api.pmi;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * The look-ups of a native that takes no time-out wait the time-out the connection was made
 * with. The program connects with the time-out given, reads the system's name, prints
 * "LOOKUP READY" and waits for a line on its standard input (the metadata repository has
 * been stopped meanwhile); it then reads a name never looked up before and prints
 * "LOOKUP <milliseconds> <outcome>", waits for a second line (the repository runs again) and
 * reads the system's name once more.
 *
 *   LookupWaitTest <application> <user> <password> <time-out in seconds>
 */
public final class LookupWaitTest {
    public static void main(String[] a) throws java.io.IOException {
        PlatformImpl p = new PlatformImpl();
        Check.yes("connect", p.platConnect("localhost", a[0], a[1], a[2], Double.parseDouble(a[3])));
        MOHandleImpl sys = new MOHandleImpl();
        Check.yes("handle", sys.MOHandle_native_without_oc(EndToEndTest.SYS));
        sys.MGet(new String[] {"systemId"}, 60.0);
        String id = sys.getStr("systemId");
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        System.out.println("LOOKUP READY");
        in.readLine();
        long start = System.nanoTime();
        String outcome;
        try {
            outcome = "value \"" + sys.getStr("jmiNeverLookedUp") + "\"";
        } catch (VxjmiException e) {
            outcome = "EXC " + e.getMessage();
        }
        System.out.println("LOOKUP " + (System.nanoTime() - start) / 1_000_000 + " " + outcome);
        in.readLine();
        Check.eq("the system's name afterwards", id, sys.getStr("systemId"));
        Check.done("LookupWaitTest");
    }
}
