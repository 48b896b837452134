package android.database;

import java.util.ArrayList;
import java.util.List;
import org.quillfen.standins.Census;

/** Rows held in memory, read by Android's cursor rules: no row before moveToFirst, none after close. */
public class MatrixCursor implements Cursor {
    private final String[] columnNames;
    private final List<String[]> rows = new ArrayList<>();
    private int position = -1;
    private boolean closed;

    public MatrixCursor(String[] columnNames) {
        this.columnNames = columnNames.clone();
        Census.track(this);
    }

    public void addRow(String[] columnValues) {
        if (columnValues.length != columnNames.length) {
            throw new IllegalArgumentException(
                    "columnNames.length = " + columnNames.length
                            + ", columnValues.length = " + columnValues.length);
        }
        rows.add(columnValues.clone());
    }

    @Override
    public boolean moveToFirst() {
        requireOpen();
        position = rows.isEmpty() ? -1 : 0;
        return !rows.isEmpty();
    }

    @Override
    public String getString(int columnIndex) {
        requireOpen();
        if (position < 0 || position >= rows.size()) {
            throw new CursorIndexOutOfBoundsException(position, rows.size());
        }
        if (columnIndex < 0 || columnIndex >= columnNames.length) {
            throw new IllegalStateException(
                    "Couldn't read row " + position + ", col " + columnIndex + " from CursorWindow.");
        }
        return rows.get(position)[columnIndex];
    }

    @Override
    public void close() {
        closed = true;
    }

    private void requireOpen() {
        if (closed) {
            throw new IllegalStateException("Attempted to access a cursor after it has been closed.");
        }
    }
}
