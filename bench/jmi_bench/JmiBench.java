import com.corvane.vx.api.pmi.AbstractDataImpl;
import com.corvane.vx.api.pmi.EventReport;
import com.corvane.vx.api.pmi.JmaEvents;
import com.corvane.vx.api.pmi.JmiTestKit;
import com.corvane.vx.api.pmi.MOHCollectionEnumImpl;
import com.corvane.vx.api.pmi.MOHandleImpl;

/**
 * The Java bridge's costs over the API's fake bodies, each beside its floor: getStr through
 * the bridge beside a native that takes a string and answers one under a lock (the floor of
 * any such call: JmiTestKit.echoLocked), Image::get_str from C++ and an empty native, each
 * timed in a method of its own that the virtual machine has compiled first (warm-up rounds
 * of the same method, then repeated rounds, the median and the least printed, and getStr's
 * ratio to the floor from the medians; a ratio below 1 beats the floor and is a fault of
 * the measurement, flagged); events a second through
 * the event callback and the adapter's SendEvent beside the API's own callback rate; the
 * Morf table at 10^6 live handles (issue, look-up, releaseAllMorfs); getMOHandlesNative on
 * a collection of 10^4 members.
 */
public final class JmiBench {
    static double nanosPer(long start, long n) {
        return (System.nanoTime() - start) / (double) n;
    }

    static int sink;

    static double timeGetStr(MOHandleImpl h, int n) {
        int len = 0;
        long t = System.nanoTime();
        for (int i = 0; i < n; ++i) len += h.getStr("value").length();
        double ns = nanosPer(t, n);
        sink += len;
        return ns;
    }

    static double timeEcho(int n) {
        int len = 0;
        long t = System.nanoTime();
        for (int i = 0; i < n; ++i) len += JmiTestKit.echoLocked("value").length();
        double ns = nanosPer(t, n);
        sink += len;
        return ns;
    }

    static double timeNop(int n) {
        int x = 0;
        long t = System.nanoTime();
        for (int i = 0; i < n; ++i) x += JmiTestKit.nop(i);
        double ns = nanosPer(t, n);
        sink += x;
        return ns;
    }

    interface Timed {
        double run(int n);
    }

    static final int WARM_ROUNDS = 5, ROUNDS = 9;

    static double median(double[] v) {
        double[] c = v.clone();
        java.util.Arrays.sort(c);
        return c[c.length / 2];
    }

    static double most(double[] v) {
        double m = v[0];
        for (double d : v) m = Math.max(m, d);
        return m;
    }

    static double least(double[] v) {
        double m = v[0];
        for (double d : v) m = Math.min(m, d);
        return m;
    }

    /**
     * ROUNDS rounds of n calls of each of fs, in turns within each round (load on a shared
     * machine then falls on each alike), after WARM_ROUNDS such rounds untimed: [f][round].
     */
    static double[][] paired(int n, Timed... fs) {
        for (int i = 0; i < WARM_ROUNDS; ++i)
            for (Timed f : fs) f.run(n);
        double[][] r = new double[fs.length][ROUNDS];
        for (int i = 0; i < ROUNDS; ++i)
            for (int k = 0; k < fs.length; ++k) r[k][i] = fs[k].run(n);
        return r;
    }

    public static void main(String[] args) {
        JmiTestKit.useFakes();
        int rounds = 2_000_000;

        MOHandleImpl h = new MOHandleImpl();
        h.MOHandle_native("bench", "fakeClass");
        h.setStr("value", "some text of the attribute");
        int per = 200_000;
        double[][] pr = paired(per, n -> timeGetStr(h, n), JmiBench::timeEcho, JmiBench::timeNop);
        double[] ratios = new double[ROUNDS];
        for (int i = 0; i < ROUNDS; ++i) ratios[i] = pr[0][i] / pr[1][i];
        double ratio = median(ratios);
        double cpp = JmiTestKit.cppGetStrNanos(h.imageHandle, "value", rounds);
        System.out.printf("getStr through the bridge   %8.1f ns (least %.1f)   string in and out under a lock %6.1f ns (least %.1f)   ratio %.2f (median of the rounds' ratios; %.2f to %.2f)%s%n",
                          median(pr[0]), least(pr[0]), median(pr[1]), least(pr[1]), ratio, least(ratios),
                          most(ratios),
                          ratio < 1 ? "   BELOW THE FLOOR: a fault of the measurement" : "");
        System.out.printf("                            Image::get_str from C++ %6.1f ns   empty native %5.1f ns (least %.1f)   (medians of %d rounds of %d calls of each in turn, after %d such rounds untimed)%n",
                          cpp, median(pr[2]), least(pr[2]), ROUNDS, per, WARM_ROUNDS);
        long t;
        int x = sink;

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
