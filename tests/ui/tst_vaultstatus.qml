import QtQuick
import QtTest
import Kestrivane.Authenticator

// The vault banner on the "Codes" tab: a vault that could not be read is said so (never shown as
// empty), a locked keyring offers "Unlock", tokens kept aside and the unencrypted file are named,
// and changes made elsewhere are followed without losing the scroll position or "Copied".
Item {
    id: root
    width: 400
    height: 780

    Component {
        id: contentView
        ContentView {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "VaultStatus"
        when: windowShown

        function makeView(store) {
            verify(store, "the store exists")
            const view = createTemporaryObject(contentView, root, { store: store, fixedTime: 59 })
            verify(view, "the content view loads")
            waitForRendering(view)
            return view
        }
        function banner(view) { return findChild(view, "vaultStatusBanner") }
        function part(view, name) { return findChild(banner(view), name) }

        function test_failedLoadShowsTheMessageNotTheEmptyState() {
            const view = makeView(support.makeStore([{ issuer: "Stored" }], true))
            verify(banner(view).visible)
            verify(!findChild(view, "emptyState").visible, "an unread vault is not an empty one")
            verify(!view.codes.list.visible)
            compare(part(view, "vaultStatusMessage").text, "Keychain operation failed with status -25308.")
            verify(part(view, "vaultStatusExplanation").text.startsWith("The keyring is locked."))
            verify(!part(view, "vaultDismissButton").visible, "a failed load cannot be waved away")
            const unlock = part(view, "unlockButton")
            verify(unlock.visible)

            // The in-memory keychain has nothing to unlock: the list is read again at once.
            mouseClick(unlock)
            tryCompare(view.codes.tokens, "count", 1)
            verify(!banner(view).visible)
            verify(view.codes.list.visible)
        }

        // The real test keyring, locked and unlocked through its own interface.
        function test_lockedKeyringAndUnlock() {
            const store = support.makeKeyringStore([{ issuer: "Keyring" }], true)
            const view = makeView(store)
            verify(store.loadFailed)
            verify(store.keychainLocked)
            verify(banner(view).visible)
            verify(!findChild(view, "emptyState").visible)
            compare(part(view, "vaultStatusMessage").text, "Keychain operation failed with status -25308.")
            const unlock = part(view, "unlockButton")
            verify(unlock.visible)

            // The keyring's prompt cannot be shown here (no display): it stays locked, and says so.
            mouseClick(unlock)
            tryCompare(store, "unlocking", false, 10000)
            verify(banner(view).visible)
            compare(part(view, "vaultStatusMessage").text,
                    "The keyring is still locked: its unlock prompt was dismissed or could not be shown.")
            verify(unlock.visible)

            // As when the person answers the prompt: unlocked, then "Unlock" reads the list.
            verify(support.unlockKeyring())
            mouseClick(unlock)
            tryCompare(view.codes.tokens, "count", 1, 10000)
            verify(!store.loadFailed)
            verify(!banner(view).visible)
            compare(support.tokens(store)[0].issuer, "Keyring")
        }

        function test_recoveryItemIsNamed() {
            const store = support.makeStore([{ issuer: "Stored" }])
            support.putRecoveryItem(store, "[{\"broken\":true}]")
            store.reload()
            const view = makeView(store)
            verify(banner(view).visible)
            const note = part(view, "vaultRecoveryNote").text
            verify(note.indexOf("\"vault.recovered.1\"") >= 0, note)
            verify(note.indexOf("kestrivane-auth recover") >= 0, note)
            verify(view.codes.list.visible, "the list still shows")
            mouseClick(part(view, "vaultDismissButton"))
            verify(!banner(view).visible)
        }

        function test_unencryptedFileIsSaidOnce() {
            const store = support.makeStore([])
            store.storageNotice = "No Secret Service answered, so your tokens are kept unencrypted in the file /x."
            const view = makeView(store)
            verify(banner(view).visible)
            compare(part(view, "vaultStorageNotice").text, store.storageNotice)
            verify(findChild(view, "emptyState").visible, "an empty vault is still shown as empty")
            mouseClick(part(view, "vaultDismissButton"))
            verify(!banner(view).visible)
        }

        function test_changesElsewhereAreFollowedKeepingScrollAndCopied() {
            let tokens = []
            for (let i = 0; i < 30; ++i)
                tokens.push({ issuer: "Service " + (100 + i) })
            const store = support.makeStore(tokens)
            support.follow(store, 200)
            const view = makeView(store)
            const list = view.codes.list
            list.positionViewAtIndex(10, ListView.Beginning)
            waitForRendering(view)
            const contentY = list.contentY
            const row = list.itemAtIndex(12)
            verify(row)
            view.codes.tokens.copyCode(row.tokenId)
            verify(row.copied)

            const last = support.tokens(store)[29].id
            const added = support.addElsewhere(store, { issuer: "Added elsewhere" })
            verify(added.length > 0)
            support.removeElsewhere(store, last)
            tryVerify(() => support.tokens(store).some(t => t.id === added), 3000, "taken in")
            compare(view.codes.tokens.count, 30)
            verify(!support.tokens(store).some(t => t.id === last))
            compare(support.tokens(store)[29].id, added, "what others added comes last")
            compare(list.contentY, contentY, "the list stays where it was scrolled")
            compare(list.itemAtIndex(12), row, "the row keeps its delegate")
            verify(row.copied, "and its Copied state")
        }
    }
}
