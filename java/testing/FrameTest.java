package com.corvane.vx.api.pmi;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Supplier;

/**
 * The bridge's frame, Morf table, handle natives and collections over the management API's
 * fake bodies: failures of every kind reach Java as one VxjmiException with the neutral
 * result, ids are never addresses, and events reach the adapter's listeners.
 */
public final class FrameTest {
    static final String[] KINDS = {"InvalidX", "NoSuchX", "TimeoutX", "CanceledX"};
    /** C++ exceptions a native may meet below it, and the text each reaches Java with. */
    static final String[][] CPP_KINDS = {
        {"VXException", "VXException : scripted VXException"},
        {"std::runtime_error", "scripted std::runtime_error"},
        {"std::bad_alloc", "out of memory"},
        {"int", "unexpected failure in the native bridge"},
    };

    static void dispatchFails(MOHandleImpl h, String kind) {
        String name = h.getObjectName();
        JmiTestKit.throwInDispatch(kind);
        JmaEvents.pump(1);
        Check.eq("after a dispatch that threw " + kind, name, h.getObjectName());
    }

    /** A collection whose hash code is fixed, so that two of them collide. */
    static final class SameHash extends MOHCollectionEnumImpl {
        @Override
        public int hashCode() {
            return 255;
        }
    }

    static MOHandleImpl handle(String name) {
        MOHandleImpl h = new MOHandleImpl();
        Check.yes("MOHandle_native " + name, h.MOHandle_native(name, "fakeClass"));
        return h;
    }

    public static void main(String[] args) {
        JmiTestKit.useFakes();
        morfTable();
        MOHandleImpl h = handle("obj1");
        failures(h);
        values(h);
        text(h);
        handleTable(h);
        tracking();
        events(h);
        collections();
        threads();
        Check.done("FrameTest");
    }

    static void morfTable() {
        int first = AbstractDataImpl.atd_native("TEXT");
        Check.eq("first Morf handle", 1, first);
        AbstractDataImpl.setStr(first, "hello");
        Check.eq("Morf text", "hello", AbstractDataImpl.getStr(first));
        AbstractDataImpl.releaseAllMorfs();
        Check.eq("released by releaseAllMorfs", 0, JmiTestKit.liveMorfs());
        Check.eq("counting goes on", 2, AbstractDataImpl.atd_native("TEXT"));
        Check.raises("getStr of 7", "findMorf: Morf 7 not found", () -> AbstractDataImpl.getStr(7));
        Check.raises("getDouble of 7", "findMorf: Morf 7 not found", () -> AbstractDataImpl.getDouble(7));
        Check.raises("isList of 7", "findMorf: Morf 7 not found", () -> AbstractDataImpl.isList(7));
        AbstractDataImpl.releaseMorf(7);  // silent
        AbstractDataImpl.releaseMorf(2);
        AbstractDataImpl.releaseMorf(2);  // twice: silent too
        int any = AbstractDataImpl.atd_native("TEXT");
        Check.raisesVoid("setAny with an unknown content", "findMorf: Morf 99 not found",
                         () -> AbstractDataImpl.setAny(any, 99));

        int list = JmiTestKit.makeList(3);
        int[] parts = AbstractDataImpl.splitList(list);
        Check.eq("splitList count", 3, parts.length);
        for (int i = 0; i < parts.length; ++i) {
            Check.eq("element handle " + i, list + 1 + i, parts[i]);
            Check.eq("element text " + i, "e" + i, AbstractDataImpl.getStr(parts[i]));
            AbstractDataImpl.releaseMorf(parts[i]);
        }
        Check.eq("the list keeps its elements", 3, AbstractDataImpl.splitList(list).length);
        Check.eq("empty list", 0, AbstractDataImpl.splitList(JmiTestKit.makeList(0)).length);

        int before = JmiTestKit.liveMorfs();
        JmiTestKit.failSyntax("broken");
        Check.raises("atd_native of a broken type", "no type for broken", () -> AbstractDataImpl.atd_native("broken"));
        Check.eq("no handle for a failed value", before, JmiTestKit.liveMorfs());
        int next = AbstractDataImpl.atd_native("TEXT");
        AbstractDataImpl.releaseMorf(next);

        // Near the end of the counter the ids go on at 1 and skip those still in use.
        AbstractDataImpl.releaseAllMorfs();
        JmiTestKit.setMorfCounter(0);
        int one = AbstractDataImpl.atd_native("TEXT");
        int two = AbstractDataImpl.atd_native("TEXT");
        JmiTestKit.setMorfCounter(Integer.MAX_VALUE - 1);
        Check.eq("last id", Integer.MAX_VALUE, AbstractDataImpl.atd_native("TEXT"));
        Check.eq("live ids skipped", 3, AbstractDataImpl.atd_native("TEXT"));
        Check.yes("1 and 2 stay live", one == 1 && two == 2 && JmiTestKit.liveMorfs() == 4);
        AbstractDataImpl.releaseAllMorfs();
    }

    /** Every kind of failure of a native: one exception, its text, the error cleared. */
    static void failures(MOHandleImpl h) {
        int id = h.imageHandle;
        List<Object[]> natives = new ArrayList<>();
        natives.add(new Object[] {"getStr", (Supplier<Object>) () -> h.getStr("a")});
        natives.add(new Object[] {"getLong", (Supplier<Object>) () -> h.getLong("a")});
        natives.add(new Object[] {"getStr[]", (Supplier<Object>) () -> h.getStr(new String[] {"a"})});
        natives.add(new Object[] {"MGet", (Supplier<Object>) () -> {
            h.MGet(1.0);
            return null;
        }});
        natives.add(new Object[] {"MSet", (Supplier<Object>) () -> {
            h.MSet(1.0);
            return null;
        }});
        natives.add(new Object[] {"setStr", (Supplier<Object>) () -> {
            h.setStr("a", "v");
            return null;
        }});
        natives.add(new Object[] {"listener", (Supplier<Object>) () -> {
            h.addRawEventListener("never");
            return null;
        }});
        for (Object[] n : natives) {
            @SuppressWarnings("unchecked")
            Supplier<Object> call = (Supplier<Object>) n[1];
            for (String kind : KINDS) {
                JmiTestKit.throwNext(kind);
                Check.raises(n[0] + " " + kind, "scripted " + kind, call);
                Check.eq(n[0] + " " + kind + " error cleared", 0, JmiTestKit.errorOf(id));
            }
            // The other family, C++'s own exceptions, never crosses into the virtual
            // machine either: the same one VxjmiException.
            for (String[] kind : CPP_KINDS) {
                JmiTestKit.throwNext(kind[0]);
                Check.raises(n[0] + " " + kind[0], kind[1], call);
                Check.eq(n[0] + " " + kind[0] + " error cleared", 0, JmiTestKit.errorOf(id));
            }
        }
        // Thrown inside the dispatch that JmaEvents.pump runs: the pump ends its turn and
        // the bridge goes on.
        for (String kind : KINDS) dispatchFails(h, kind);
        for (String[] kind : CPP_KINDS) dispatchFails(h, kind[0]);
        // A false result without an error names the operation; with one, its text.
        JmiTestKit.failImage(id, true);
        Check.raisesVoid("MGet false", "MOHandle.MGet failed", () -> h.MGet(1.0));
        Check.raisesVoid("MDelete false", "MOHandle.MDelete failed", () -> h.MDelete(1.0));
        JmiTestKit.setError(id, 5, "scripted error");
        Check.raisesVoid("MSet false with an error", "scripted error", () -> h.MSet(1.0));
        Check.eq("MSet error cleared", 0, JmiTestKit.errorOf(id));
        JmiTestKit.failImage(id, false);
        // An error left by an operation tested by its error state.
        JmiTestKit.setError(id, 5, "state error");
        Check.eq("getObjectName with the error set", null,
                 Check.raises("getObjectName with the error set", "state error", h::getObjectName));
        Check.eq("error cleared", 0, JmiTestKit.errorOf(id));
        Check.raisesVoid("read-only attribute", "the attribute is read-only", () -> h.setStr("readOnly", "x"));
    }

    static void values(MOHandleImpl h) {
        JmiTestKit.journal();
        Check.raisesVoid("paired arrays of 3 and 2", "array length mismatch",
                         () -> h.setStr(new String[] {"a", "b", "c"}, new String[] {"1", "2"}));
        Check.eq("nothing recorded", 0, JmiTestKit.journal().length);
        h.setStr(new String[] {"a", "b"}, new String[] {"1", "2"});
        Check.eq("pairs recorded", 2, JmiTestKit.journal().length);
        h.setLong("n", (1L << 32) + 5);
        Check.eq("long cut to 32 bits", 5L, h.getLong("n"));
        h.setLong("m", -1);
        Check.eq("-1 round-trips", -1L, h.getLong("m"));
        h.setStr("empty", "");
        Check.eq("empty text", "", h.getStr("empty"));
        Check.eq("getStr[] second fails", null,
                 Check.raises("getStr[] second fails", "no value of that attribute",
                              () -> h.getStr(new String[] {"a", "missing", "b"})));
        String[] both = h.getStr(new String[] {"a", "b"});
        Check.eq("getStr[]", "1,2", String.join(",", both));
        Check.eq("object class", "fakeClass", h.getObjectClass());
    }

    static byte[] bytes(int... b) {
        byte[] out = new byte[b.length];
        for (int i = 0; i < b.length; ++i) out[i] = (byte) b[i];
        return out;
    }

    /**
     * Text both ways: the API gets standard UTF-8 of a Java string, a lone surrogate is refused
     * before the API is called, and octets that are not UTF-8 read as U+FFFD.
     */
    static void text(MOHandleImpl h) {
        int id = h.imageHandle;
        String[] good = {"plain ASCII", "Latin-1 \u00e0\u00e9\u00ff", "BMP \u20ac\u4e2d\uffee", "beyond \ud83d\ude00",
                         "a\0b", "\ud83d\ude00\0\u00c0"};
        for (String s : good) {
            h.setStr("t", s);
            Check.eq("octets of " + s, Arrays.toString(s.getBytes(StandardCharsets.UTF_8)),
                     Arrays.toString(JmiTestKit.octetsOf(id, "t")));
            Check.eq("read back " + s, s, h.getStr("t"));
            h.setStr(new String[] {"u", s}, new String[] {s, "x"});
            Check.eq("array read back " + s, s + "|x", String.join("|", h.getStr(new String[] {"u", s})));
            int m = AbstractDataImpl.atd_native("TEXT");
            AbstractDataImpl.setStr(m, s);
            Check.eq("value read back " + s, s, AbstractDataImpl.getStr(m));
            AbstractDataImpl.releaseMorf(m);
        }
        JmiTestKit.journal();
        String[][] lone = {{"\ud83d", "0"}, {"x\ude00y", "1"}, {"\ude00\ud83d", "0"}, {"ab\ud83d\ude00\ud83d", "4"}};
        for (String[] c : lone) {
            String why = "The text holds a lone surrogate at index " + c[1];
            Check.raisesVoid("value " + c[1], why, () -> h.setStr("t", c[0]));
            Check.raisesVoid("name " + c[1], why, () -> h.setStr(c[0], "v"));
            Check.raises("read by name " + c[1], why, () -> h.getStr(c[0]));
            Check.raisesVoid("in an array " + c[1], why, () -> h.setStr(new String[] {"t"}, new String[] {c[0]}));
        }
        Check.eq("nothing reached the API", 0, JmiTestKit.journal().length);
        Object[][] octets = {
            {bytes(0x66, 0xE9, 0x74, 0xE9), "f\ufffdt\ufffd"},  // Latin-1
            {bytes(0xF0, 0x9F, 0x98, 0x80), "\ud83d\ude00"},
            {bytes(0xF0, 0x9F, 0x98), "\ufffd"},  // cut short: one piece
            {bytes(0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80), "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"},  // surrogates
            {bytes(0xC0, 0x80), "\ufffd\ufffd"},  // the virtual machine's own NUL is no UTF-8
            {bytes(0x61, 0x00, 0x62), "a\0b"},
            {bytes(0xFF, 0xFE, 0x80), "\ufffd\ufffd\ufffd"},
        };
        for (Object[] c : octets) {
            JmiTestKit.setOctets(id, "raw", (byte[]) c[0]);
            Check.eq("from octets " + Arrays.toString((byte[]) c[0]), c[1], h.getStr("raw"));
        }
        // Listener keys travel both ways too.
        List<EventReport> got = new ArrayList<>();
        String key = "key \ud83d\ude00\u00e9";
        JmaEvents.listen(key, got::add);
        h.addRawEventListener(key);
        JmiTestKit.fire(id, "RAW_EVENT", "\u20ac");
        Check.eq("a key beyond the BMP", 1, got.size());
        if (!got.isEmpty()) Check.eq("event information", "\u20ac", AbstractDataImpl.getStr(got.get(0).info));
        // A key is kept whole: keys alike up to a NUL inside them are different keys, each
        // reaching its own listener once, and the part before the NUL is no key of theirs.
        String[] nulKeys = {"nul\0one", "nul\0two", "nul"};
        List<List<EventReport>> heard = new ArrayList<>();
        for (String k : nulKeys) {
            List<EventReport> l = new ArrayList<>();
            heard.add(l);
            JmaEvents.listen(k, l::add);
        }
        h.addRawEventListener(nulKeys[0]);
        h.addRawEventListener(nulKeys[1]);
        JmiTestKit.fire(id, "RAW_EVENT", "x");
        for (int i = 0; i < nulKeys.length; ++i)
            Check.eq("reports under " + nulKeys[i].replace("\0", "<NUL>"), i < 2 ? 1 : 0, heard.get(i).size());
        AbstractDataImpl.releaseAllMorfs();
    }

    static void handleTable(MOHandleImpl h) {
        Check.raisesVoid("releaseImage 0", "Invalid image handle", () -> h.releaseImage(0));
        MOHandleImpl zero = new MOHandleImpl();
        Check.yes("isEmpty of 0", zero.isEmpty());
        MOHandleImpl h2 = handle("obj1");
        Check.yes("distinct ids", h2.imageHandle != h.imageHandle && h2.imageHandle > 0);
        h.setStr("shared", "x");
        Check.eq("one body", "x", h2.getStr("shared"));
        MOHandleImpl gone = handle("obj1");
        int stale = gone.imageHandle;
        gone.releaseImage(stale);
        Check.eq("the other keeps the body", "x", h2.getStr("shared"));
        Check.raisesVoid("second release", "Invalid image handle", () -> gone.releaseImage(stale));
        int live = JmiTestKit.liveImages();
        for (MOHandleImpl bad : new MOHandleImpl[] {zero, gone}) {
            String w = bad == zero ? "0" : "stale";
            Check.raises(w + " getStr", "Invalid image handle", () -> bad.getStr("a"));
            Check.raises(w + " getObjectName", "Invalid image handle", bad::getObjectName);
            Check.raises(w + " exists", "Invalid image handle", bad::exists);
            Check.raisesVoid(w + " MGet", "Invalid image handle", () -> bad.MGet(1.0));
            Check.raisesVoid(w + " setLong", "Invalid image handle", () -> bad.setLong("n", 1));
            Check.raisesVoid(w + " listener", "Invalid image handle", () -> bad.addObjectCreationListener("k"));
            Check.raises(w + " getTrackIdList", "Invalid image handle", bad::getTrackIdList);
            Check.raises(w + " MAction", "Invalid image handle", () -> bad.MAction("a", "b", 1.0));
        }
        Check.raises("stale isEmpty", "Invalid image handle", gone::isEmpty);
        Check.eq("nothing deleted by the refusals", live, JmiTestKit.liveImages());
        h2.releaseImage(h2.imageHandle);
    }

    static void tracking() {
        MOHandleImpl t = handle("tracked");
        String[] names = new String[200];
        String[] whole = new String[200];
        for (int i = 0; i < 200; ++i) {
            names[i] = "a" + i;
            whole[i] = "\"doc\":a" + i;
        }
        JmiTestKit.setAttrNames(t.imageHandle, whole);
        t.setTrackIdList(whole);
        Check.eq("200 tracked", 200, t.getTrackIdList().length);
        Check.eq("whole names", whole[199], t.getTrackIdList()[199]);
        Check.eq("names after the colon", names[7], t.getAttrNames()[7]);
        t.removeFromTrackIdList(new String[] {whole[0]});
        Check.eq("199 tracked", 199, t.getTrackIdList().length);
        JmiTestKit.setAttrNames(t.imageHandle, new String[0]);
        Check.raisesVoid("no attributes", "Success", () -> t.setTrackIdList(whole));
        t.releaseImage(t.imageHandle);
    }

    static void events(MOHandleImpl h) {
        AbstractDataRmi rmi = new AbstractDataRmi();
        new PlatformImpl().setAbstractDataRmi(rmi);
        List<EventReport> got = new ArrayList<>();
        JmaEvents.listen("k1", got::add);
        h.addAttributeValueChangeListener("k1");
        h.addAttributeValueChangeListener("k1");
        Check.eq("two registrations", 2, JmiTestKit.fire(h.imageHandle, "ATTR_CHANGED", "info"));
        Check.eq("two deliveries", 2, got.size());
        EventReport r = got.get(0);
        Check.eq("event name", "ATTR_CHANGED", r.name);
        Check.eq("event class", "fakeClass", r.objectClass);
        Check.yes("value service", r.data == rmi);
        Check.eq("information", "info", AbstractDataImpl.getStr(r.info));
        Check.yes("a handle per report", got.get(1).info != r.info);

        int morfs = JmiTestKit.liveMorfs();
        EventReport.refuseNext = true;
        got.clear();
        JmiTestKit.fire(h.imageHandle, "ATTR_CHANGED", "dropped");
        Check.eq("refused report: one delivery of two", 1, got.size());
        Check.eq("the refused report's handle is released", morfs + 1, JmiTestKit.liveMorfs());
        got.clear();
        JmiTestKit.fire(h.imageHandle, "ATTR_CHANGED", "next");
        Check.eq("next event arrives", 2, got.size());
        // A listener calls natives from inside the native that delivers to it.
        List<String> inside = new ArrayList<>();
        JmaEvents.listen("k3", rep -> inside.add(AbstractDataImpl.getStr(rep.info) + " " + h.getObjectClass()));
        h.addRawEventListener("k3");
        JmiTestKit.fire(h.imageHandle, "RAW_EVENT", "raw");
        Check.eq("natives inside a listener", List.of("raw fakeClass"), inside);
        // A listener that throws does not stop the others.
        JmaEvents.listen("k2", rep -> {
            throw new IllegalStateException("listener failure");
        });
        List<EventReport> second = new ArrayList<>();
        JmaEvents.listen("k2", second::add);
        h.addObjectDeletionListener("k2");
        JmiTestKit.fire(h.imageHandle, "OBJECT_DESTROYED", "x");
        Check.eq("after a failing listener", 1, second.size());
        AbstractDataImpl.releaseAllMorfs();
        Check.raises("event handle gone after releaseAllMorfs", "findMorf: Morf " + r.info + " not found",
                     () -> AbstractDataImpl.getStr(r.info));
    }

    /** Natives on several Java threads at once, one of them dispatching: the lock keeps them apart. */
    static void threads() {
        int before = JmiTestKit.liveMorfs();
        MOHandleImpl shared = handle("threads");
        shared.setStr("v", "value");
        List<Thread> ts = new ArrayList<>();
        int[] bad = {0};
        for (int t = 0; t < 4; ++t) {
            ts.add(new Thread(() -> {
                for (int i = 0; i < 5000; ++i) {
                    int m = AbstractDataImpl.atd_native("TEXT");
                    AbstractDataImpl.setStr(m, "t" + i);
                    if (!AbstractDataImpl.getStr(m).equals("t" + i) || !shared.getStr("v").equals("value")) {
                        synchronized (bad) {
                            bad[0]++;
                        }
                    }
                    AbstractDataImpl.releaseMorf(m);
                }
            }));
        }
        ts.add(new Thread(() -> {
            for (int i = 0; i < 50; ++i) JmaEvents.pump(1);
        }));
        for (Thread t : ts) t.start();
        for (Thread t : ts) {
            try {
                t.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        Check.eq("answers on four threads", 0, bad[0]);
        Check.eq("every handle released", before, JmiTestKit.liveMorfs());
        shared.releaseImage(shared.imageHandle);
    }

    static void collections() {
        MOHandleImpl a = handle("m1"), b = handle("m2"), c = handle("m3");
        MOHCollectionEnumImpl e = new MOHCollectionEnumImpl();
        Check.yes("mne_native", e.mne_native());
        for (MOHandleImpl m : new MOHandleImpl[] {a, b, c}) e.include_native(m);
        MOHandleImpl[] members = e.getMOHandlesNative();
        Check.eq("members", 3, members.length);
        for (int i = 0; i < 3; ++i) {
            Check.yes("own id " + i, members[i].imageHandle > 0 && members[i].imageHandle != a.imageHandle);
            Check.eq("order " + i, new MOHandleImpl[] {a, b, c}[i].getObjectName(), members[i].getObjectName());
        }
        e.exclude_native(b);
        Check.eq("excluded", 2, e.getMOHandlesNative().length);
        Check.eq("the excluded handle lives on", "fakeClass", b.getObjectClass());
        e.allSetProp("TRACKMODE", "TRACK");
        // A false result of the album without an error of its own: the operation's name.
        Check.raisesVoid("allSetProp refused", "MOHCollection.allSetProp failed", () -> e.allSetProp("REFUSE", "x"));
        Check.raisesVoid("a property the API refuses", "Invalid value for TRACKMODE: BOGUS",
                         () -> e.allSetProp("TRACKMODE", "BOGUS"));
        JmiTestKit.failImage(a.imageHandle, true);
        e.MGet(1.0);
        JmiTestKit.failImage(a.imageHandle, false);

        SameHash s1 = new SameHash(), s2 = new SameHash();
        Check.yes("first of equal hash codes", s1.mne_native());
        Check.yes("second of equal hash codes", s2.mne_native());
        s1.include_native(a);
        Check.eq("apart", 1 + 0, s1.getMOHandlesNative().length + s2.getMOHandlesNative().length);

        MOHCollectionByRuleImpl r = new MOHCollectionByRuleImpl();
        r.setDerivationString("/quiet");  // no album yet: nothing
        Check.yes("mcb_native", r.mcb_native("/base/LV(1)"));
        r.setTracking(false);
        Check.eq("SNAP", false, r.getTracking());
        r.setTracking(true);
        Check.eq("TRACK", true, r.getTracking());
        r.setTracking(false);

        int album = e.albumHandle;
        e.releaseAlbum(album);
        Check.raisesVoid("second releaseAlbum", "Invalid album handle", () -> e.releaseAlbum(album));
        Check.raisesVoid("releaseAlbum 0", "Invalid album handle", () -> e.releaseAlbum(0));
        Check.raises("released album", "Invalid album handle", e::getMOHandlesNative);
        Check.eq("members outlive the album", "fakeClass", members[2].getObjectClass());
        MOHCollectionImpl none = new MOHCollectionImpl();
        Check.raisesVoid("album 0", "Invalid album handle", () -> none.MGet(1.0));
    }
}
