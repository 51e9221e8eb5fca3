"""What the end-to-end tests run and look at under Wine, in one place.

  wine               the environment: paths, the one deadline and wait,
                     path conversion both ways, running, starting and ending
                     a Windows program, the Linux processes of a Wine
                     program, Wine prefixes of a test's own, a private display
  probe              ui_probe.exe's verbs: windows, process ends and lists,
                     message boxes, the desktop holder
  host               the staged quorva_ai.exe on the stand-in embedding and
                     the report it writes
  installer          the test installers in a Wine prefix of a test class's own
  messages           the update channel's messages and replies
  plugins            the plugins the tests expect (testing/expected_plugins.def)
  large_installer    the 300 MB signed installer and the window stall probe
  timestamp_authority  an RFC 3161 timestamp server on the loopback interface

Test modules import from here only, never from one another."""
