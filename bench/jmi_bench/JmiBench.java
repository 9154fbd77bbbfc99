import com.corvane.vx.api.pmi.AbstractDataImpl;
import com.corvane.vx.api.pmi.EventReport;
import com.corvane.vx.api.pmi.JmaEvents;
import com.corvane.vx.api.pmi.JmiTestKit;
import com.corvane.vx.api.pmi.MOHCollectionEnumImpl;
import com.corvane.vx.api.pmi.MOHandleImpl;

/**
 * The Java bridge's costs over the API's fake bodies, each beside its floor: getStr through
 * the bridge beside Image::get_str from C++ and an empty native; events a second through
 * the event callback and the adapter's SendEvent beside the API's own callback rate; the
 * Morf table at 10^6 live handles (issue, look-up, releaseAllMorfs); getMOHandlesNative on
 * a collection of 10^4 members.
 */
public final class JmiBench {
    static double nanosPer(long start, long n) {
        return (System.nanoTime() - start) / (double) n;
    }

    public static void main(String[] args) {
        JmiTestKit.useFakes();
        int rounds = 2_000_000;

        MOHandleImpl h = new MOHandleImpl();
        h.MOHandle_native("bench", "fakeClass");
        h.setStr("value", "some text of the attribute");
        for (int i = 0; i < 200_000; ++i) h.getStr("value");  // warm-up
        long t = System.nanoTime();
        for (int i = 0; i < rounds; ++i) h.getStr("value");
        double getStr = nanosPer(t, rounds);
        double cpp = JmiTestKit.cppGetStrNanos(h.imageHandle, "value", rounds);
        int x = 0;
        for (int i = 0; i < 200_000; ++i) x += JmiTestKit.nop(i);
        t = System.nanoTime();
        for (int i = 0; i < rounds; ++i) x += JmiTestKit.nop(i);
        double nop = nanosPer(t, rounds);
        System.out.printf("getStr through the bridge   %8.1f ns   Image::get_str from C++ %6.1f ns   empty native %5.1f ns%n",
                          getStr, cpp, nop);

        int[] seen = {0};
        JmaEvents.listen("bench", (EventReport r) -> {
            seen[0]++;
            AbstractDataImpl.releaseMorf(r.info);
        });
        h.addAttributeValueChangeListener("bench");
        int events = 200_000;
        JmiTestKit.fire(h.imageHandle, "ATTR_CHANGED", "warm-up");
        t = System.nanoTime();
        for (int i = 0; i < events; ++i) JmiTestKit.fire(h.imageHandle, "ATTR_CHANGED", "v");
        double perEvent = nanosPer(t, events);
        System.out.printf("events through the bridge   %8.0f /s (%d delivered)   the API's own callbacks %,.0f /s%n",
                          1e9 / perEvent, seen[0], JmiTestKit.cppEventRate(events));

        int morfs = 1_000_000;
        AbstractDataImpl.releaseAllMorfs();
        t = System.nanoTime();
        int last = 0;
        for (int i = 0; i < morfs; ++i) last = AbstractDataImpl.atd_native("TEXT");
        double issue = nanosPer(t, morfs);
        java.util.Random r = new java.util.Random(7);
        t = System.nanoTime();
        for (int i = 0; i < rounds; ++i) AbstractDataImpl.isList(last - r.nextInt(morfs));
        double find = nanosPer(t, rounds);
        t = System.nanoTime();
        AbstractDataImpl.releaseAllMorfs();
        double release = (System.nanoTime() - t) / 1e6;
        System.out.printf("Morf table at 10^6 handles: issue %6.0f ns, look-up %5.0f ns, releaseAllMorfs %6.1f ms%n",
                          issue, find, release);

        int members = 10_000;
        MOHCollectionEnumImpl c = new MOHCollectionEnumImpl();
        c.mne_native();
        for (int i = 0; i < members; ++i) {
            MOHandleImpl m = new MOHandleImpl();
            m.MOHandle_native("member" + i, "fakeClass");
            c.include_native(m);
            m.releaseImage(m.imageHandle);
        }
        t = System.nanoTime();
        MOHandleImpl[] got = c.getMOHandlesNative();
        double list = (System.nanoTime() - t) / 1e6;
        System.out.printf("getMOHandlesNative on %d members: %6.1f ms (%.0f ns a member)%n", got.length, list,
                          list * 1e6 / got.length);
        System.exit(x == 42 ? 1 : 0);
    }
}
