package android.app;

import android.content.ContentResolver;

/** The stand-in of an Android activity: it hands out its content resolver. */
public class Activity {
    private final ContentResolver contentResolver = new ContentResolver();

    public ContentResolver getContentResolver() {
        return contentResolver;
    }

    public ClassLoader getClassLoader() {
        return getClass().getClassLoader();
    }
}
