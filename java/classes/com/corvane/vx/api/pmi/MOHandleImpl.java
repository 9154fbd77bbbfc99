package com.corvane.vx.api.pmi;

/** A handle on one managed object; imageHandle names the bridge's native handle (0: none). */
public class MOHandleImpl {
    static {
        JmaEvents.load();
    }

    public int imageHandle;

    public MOHandleImpl() {}

    public native boolean MOHandle_native(String name, String objectClass);
    public native boolean MOHandle_native_without_oc(String name);
    public native boolean isEmpty();
    public native boolean exists();
    public native String getObjectName();
    public native String getObjectClass();
    public native String getObjectState();
    /** The tracked attributes' names (after their last ":"). */
    public native String[] getAttrNames();
    public native String[] getTrackIdList();
    public native void setTrackIdList(String[] attributes);
    public native void removeFromTrackIdList(String[] attributes);
    public native void setTracking(boolean on);
    public native String getStr(String attribute);
    public native String[] getStr(String[] attributes);
    public native void setStr(String attribute, String value);
    public native void setStr(String[] attributes, String[] values);
    public native long getLong(String attribute);
    public native double getDouble(String attribute);
    public native int getRaw(String attribute);
    public native void setLong(String attribute, long value);
    public native void setDouble(String attribute, double value);
    public native void setRaw(String attribute, int morf);
    public native void MGet(double timeout);
    public native void MGet(String[] attributes, double timeout);
    public native void MSet(double timeout);
    public native void MCreate(double timeout);
    public native void MCreateWithin(String superior, double timeout);
    public native void MDelete(double timeout);
    public native String MAction(String action, String argument, double timeout);
    public native void MEventReport(String type, String information);
    public native void addAttributeValueChangeListener(String key);
    public native void addObjectCreationListener(String key);
    public native void addObjectDeletionListener(String key);
    public native void addRawEventListener(String key);
    public native void releaseImage(int handle);
}
