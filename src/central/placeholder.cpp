namespace orv::central { int placeholder = 0; }
