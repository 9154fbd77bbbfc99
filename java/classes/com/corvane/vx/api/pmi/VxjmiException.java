package com.corvane.vx.api.pmi;

/** The one exception the native bridge raises: its message is the reason the management API gave. */
public class VxjmiException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public VxjmiException(String message) {
        super(message);
    }
}
