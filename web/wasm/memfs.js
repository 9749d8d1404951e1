// Appended to the module's JavaScript (--post-js). The office formats write their parts
// and their zip package to files of the in-memory file system, which grows a file past
// 1 MiB by an eighth at a time, copying it whole each time; here it doubles, as a
// growing buffer does, so that a file of n bytes costs about n bytes of copies.
MEMFS.expandFileStorage = function (node, newCapacity) {
  newCapacity >>>= 0;
  const prevCapacity = node.contents ? node.contents.length : 0;
  if (prevCapacity >= newCapacity) return;
  newCapacity = Math.max(newCapacity, prevCapacity * 2, 256);
  const oldContents = node.contents;
  node.contents = new Uint8Array(newCapacity);
  if (node.usedBytes > 0) node.contents.set(oldContents.subarray(0, node.usedBytes), 0);
};
