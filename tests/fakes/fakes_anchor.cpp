namespace orv::test_fakes { int anchor = 0; }
