package com.corvane.vx.api.pmi;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * Collections whose members lie on two object servers, the ZUZ server (the system "sys") and
 * the metadata repository server (its manager object below the server's own system, named
 * by its host), while the ZUZ server is stopped. The
 * program connects, reads a collection of both and one of the system alone, populates a
 * rule collection below the system, prints "OUTCOME READY" and waits for a line (the ZUZ
 * server has been stopped meanwhile). It then runs MGet with a time-out of 3 seconds on the
 * collection of both and prints "OUTCOME late <outcome>", then each member's recorded
 * failure as "OUTCOME late system <LAST_ERROR>" and "OUTCOME late repository <LAST_ERROR>";
 * MGet on the collection of both with the program's time-out, which the relay's bound
 * ends first, and "OUTCOME both <outcome>", "OUTCOME system <LAST_ERROR>" and "OUTCOME
 * repository <LAST_ERROR>"; MGet on the system's collection,
 * "OUTCOME alone <outcome>"; MGet with a time-out of 3 seconds on the rule collection,
 * "OUTCOME rule <outcome>"; and waits for a second line (the ZUZ server runs again). It
 * then reads a member of the rule collection through its own handle and prints "OUTCOME
 * handle <outcome> <milliseconds>". An outcome is "EXC <text>" for the bridge's exception,
 * "RETURNED" when the call returned, "OTHER <class>: <text>" for any other throwable.
 *
 *   CollectionOutcomeTest <application> <user> <password> <time-out in seconds> <the server's host>
 */
public final class CollectionOutcomeTest {
    public static void main(String[] a) throws java.io.IOException {
        double t = Double.parseDouble(a[3]);
        PlatformImpl p = new PlatformImpl();
        Check.yes("connect", p.platConnect("localhost", a[0], a[1], a[2], t));
        MOHandleImpl sys = EndToEndTest.handle(EndToEndTest.SYS, null);
        MOHandleImpl repository = EndToEndTest.handle("/systemId=name:\"" + a[4] + "\"/metaName=\"MDR\"", null);
        MOHCollectionEnumImpl both = new MOHCollectionEnumImpl();
        Check.yes("collection of both", both.mne_native());
        both.include_native(sys);
        both.include_native(repository);
        both.MGet(t);
        MOHCollectionEnumImpl alone = new MOHCollectionEnumImpl();
        Check.yes("collection of the system", alone.mne_native());
        alone.include_native(sys);
        MOHCollectionByRuleImpl below = new MOHCollectionByRuleImpl();
        Check.yes("rule collection", below.mcb_native(EndToEndTest.SYS + "/LV(1)"));
        below.populate(t);
        MOHandleImpl kernel = null;
        for (MOHandleImpl m : below.getMOHandlesNative())
            if (m.getObjectName().endsWith("subsystemId=\"VX-ZUZ\"")) kernel = m;
        Check.yes("the kernel is a member", kernel != null);
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        System.out.println("OUTCOME READY");
        System.out.flush();
        in.readLine();
        System.out.println("OUTCOME late " + ServerGoneTest.outcome(() -> both.MGet(3.0)));
        System.out.println("OUTCOME late system " + JmiTestKit.lastError(sys.imageHandle));
        System.out.println("OUTCOME late repository " + JmiTestKit.lastError(repository.imageHandle));
        System.out.println("OUTCOME both " + ServerGoneTest.outcome(() -> both.MGet(t)));
        System.out.println("OUTCOME system " + JmiTestKit.lastError(sys.imageHandle));
        System.out.println("OUTCOME repository " + JmiTestKit.lastError(repository.imageHandle));
        System.out.println("OUTCOME alone " + ServerGoneTest.outcome(() -> alone.MGet(t)));
        System.out.println("OUTCOME rule " + ServerGoneTest.outcome(() -> below.MGet(3.0)));
        System.out.flush();
        in.readLine();
        final MOHandleImpl member = kernel;
        long began = System.nanoTime();
        String got = ServerGoneTest.outcome(() -> member.MGet(t));
        System.out.println("OUTCOME handle " + got + " " + (System.nanoTime() - began) / 1_000_000);
        System.out.flush();
        for (MOHCollectionImpl c : new MOHCollectionImpl[] {both, alone, below}) c.releaseAlbum(c.albumHandle);
        Check.done("CollectionOutcomeTest");
    }
}
