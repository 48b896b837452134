package android.content;

import android.database.Cursor;
import android.net.Uri;

/** The stand-in of an Android content provider: what a resolver's query reaches. */
public abstract class ContentProvider {
    public abstract Cursor query(
            Uri uri, String[] projection, String selection, String[] selectionArgs, String sortOrder);
}
