package com.corvane.vx.api.pmi;

/** A collection whose members the program names one by one. */
public class MOHCollectionEnumImpl extends MOHCollectionImpl {
    public native boolean mne_native();
    public native void MCreate(double timeout);
    public native void MCreateWithin(String superior, double timeout);
    public native void include_native(MOHandleImpl handle);
    public native void exclude_native(MOHandleImpl handle);
}
