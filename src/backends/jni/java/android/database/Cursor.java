package android.database;

/** The part of Android's cursor interface that a reader of a provider's answer uses. */
public interface Cursor {
    boolean moveToFirst();

    String getString(int columnIndex);

    void close();
}
