// Bitmap file reader and writer.
