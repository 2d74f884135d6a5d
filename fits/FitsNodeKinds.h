#pragma once
// Registration of the node kinds of the FITS module with the workspace's node factories.
//
// Threading: call once at start-up, before any node is created or any workspace is read.
void RegisterFitsNodeKinds();
