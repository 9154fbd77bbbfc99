package com.corvane.vx.api.pmi;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * Creates whose replies the application refuses (a relay between it and the server gives
 * the names of the replies the wrong type). The program connects, prints "REFUSED READY"
 * and waits for a line (the relay retypes meanwhile); it then creates a performance test
 * object with MCreate on its handle and prints "REFUSED one <outcome>", creates two more
 * with MCreate on an enumerated collection of them and prints "REFUSED all <outcome>", then
 * "REFUSED DONE", and waits for a second line (the replies are right again); it deletes
 * the three objects the server made ("REFUSED deleted <outcome>") and creates and deletes
 * a fourth ("REFUSED next <outcome>"). An outcome is "EXC <text>" for the bridge's
 * exception, "RETURNED" when the calls returned, "OTHER <class>: <text>" for any other
 * throwable.
 *
 *   CreateRefusedTest <application> <user> <password> <time-out in seconds>
 */
public final class CreateRefusedTest {
    static MOHandleImpl perf(String id) {
        MOHandleImpl h = EndToEndTest.handle(EndToEndTest.SYS + "/vxPerfID=\"" + id + "\"", "vxPerfTestVolatile");
        h.setStr("vxPerfSingleAttribute", "\"made\"");
        return h;
    }

    public static void main(String[] a) throws java.io.IOException {
        double t = Double.parseDouble(a[3]);
        PlatformImpl p = new PlatformImpl();
        Check.yes("connect", p.platConnect("localhost", a[0], a[1], a[2], t));
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        System.out.println("REFUSED READY");
        System.out.flush();
        in.readLine();
        MOHandleImpl one = perf("jmiRefused1"), two = perf("jmiRefused2"), three = perf("jmiRefused3");
        System.out.println("REFUSED one " + ServerGoneTest.outcome(() -> one.MCreate(t)));
        MOHCollectionEnumImpl both = new MOHCollectionEnumImpl();
        Check.yes("enumerated collection", both.mne_native());
        both.include_native(two);
        both.include_native(three);
        System.out.println("REFUSED all " + ServerGoneTest.outcome(() -> both.MCreate(t)));
        System.out.println("REFUSED DONE");
        System.out.flush();
        in.readLine();
        System.out.println("REFUSED deleted " + ServerGoneTest.outcome(() -> {
            one.MDelete(t);
            two.MDelete(t);
            three.MDelete(t);
        }));
        MOHandleImpl four = perf("jmiRefused4");
        System.out.println("REFUSED next " + ServerGoneTest.outcome(() -> {
            four.MCreate(t);
            four.MDelete(t);
        }));
        System.out.flush();
        both.releaseAlbum(both.albumHandle);
        for (MOHandleImpl h : new MOHandleImpl[] {one, two, three, four}) h.releaseImage(h.imageHandle);
        Check.done("CreateRefusedTest");
    }
}
