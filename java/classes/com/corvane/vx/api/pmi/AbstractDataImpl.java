package com.corvane.vx.api.pmi;

/** ASN.1 values of the management API, each named by an int Morf handle of the bridge's table. */
public class AbstractDataImpl {
    static {
        JmaEvents.load();
    }

    public static native int atd_native(String type);
    public static native int atd_native_list(String type, int[] elements);
    public static native String getStr(int morf);
    public static native long getLong(int morf);
    public static native double getDouble(int morf);
    public static native void setStr(int morf, String text);
    public static native void setLong(int morf, long value);
    public static native void setDouble(int morf, double value);
    public static native void setAny(int morf, int content);
    public static native boolean isList(int morf);
    public static native boolean isChoice(int morf);
    public static native boolean isSet(int morf);
    public static native boolean isSequence(int morf);
    public static native boolean isAny(int morf);
    public static native int[] splitList(int morf);
    public static native int extract(int morf, String member);
    public static native int numElements(int morf);
    public static native void setMemberName(int morf, String name);
    public static native String getMemberName(int morf);
    public static native String[] getMemberNames(int morf);
    public static native void releaseMorf(int morf);
    public static native void releaseAllMorfs();
}
