package android.net;

import org.quillfen.standins.Census;

/** The stand-in of Android's Uri: the text it was parsed from and the authority in it. */
public final class Uri {
    private final String text;

    private Uri(String text) {
        this.text = text;
        Census.track(this);
    }

    public static Uri parse(String uriString) {
        if (uriString == null) throw new NullPointerException("uriString");
        return new Uri(uriString);
    }

    /** The part after "scheme://" up to the next "/", or null without one. */
    public String getAuthority() {
        int start = text.indexOf("://");
        if (start < 0) return null;
        start += 3;
        int end = text.indexOf('/', start);
        return text.substring(start, end < 0 ? text.length() : end);
    }

    @Override
    public String toString() {
        return text;
    }
}
