"""fmres-corpus: renders many songs at once on a Dask cluster (a local one by default), one task
per song, and writes an index of what it rendered."""
