// The README's host, whole.
//@host
