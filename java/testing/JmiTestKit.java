package com.corvane.vx.api.pmi;

/** Natives of the bridge's tests: fake bodies of the management API and looks at the process. */
public final class JmiTestKit {
    static {
        JmaEvents.load();
        System.loadLibrary("vxjmi_testkit");
    }

    private JmiTestKit() {}

    public static native void useFakes();
    public static native void failSyntax(String name);
    public static native void throwNext(String kind);
    public static native void throwInDispatch(String kind);
    public static native void failImage(int image, boolean on);
    public static native void setError(int image, int code, String text);
    public static native int errorOf(int image);
    public static native String lastError(int image);
    public static native void setAttrNames(int image, String[] names);
    public static native String[] journal();
    public static native int liveImages();
    public static native int liveMorfs();
    public static native void setMorfCounter(int counter);
    public static native int makeList(int n);
    public static native int fire(int image, String event, String info);
    public static native byte[] octetsOf(int image, String attr);
    public static native void setOctets(int image, String attr, byte[] octets);
    public static native int nop(int x);
    public static native String echoLocked(String text);
    public static native double cppGetStrNanos(int image, String attr, int n);
    public static native double cppEventRate(int n);
    public static native String fdTarget(int fd);
    public static native double lookupTimeLeft();
    public static native String getenv(String name);
    public static native void setenv(String name, String value);
}
