// A test that must stop, kill or reconfigure the server runs again, alone, beside a server of its
// own (scripts/servidor-privado), never against the host's server that other tests share.
#pragma once

namespace sanabase::test {

// True inside the private server's namespaces.
bool en_servidor_privado();

// Runs the current test again in a child of scripts/servidor-privado and returns its exit status
// (0 when it passed). Use as the first lines of the test:
//   if (!en_servidor_privado()) { ASSERT_EQ(0, correr_en_servidor_privado()); return; }
int correr_en_servidor_privado();

}  // namespace sanabase::test
