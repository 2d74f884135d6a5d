#pragma once
// Registration of the image stack kind with the workspace's node factories: stacks read from a
// workspace file, and new stacks (CreateStackNode) with a cache key "<name>-<random number>"
// and the HDR brighten and RL sharpen processes.
//
// Threading: call once at start-up, before any node is created or any workspace is read.
void RegisterStackNodeKind();
